/*
 * Turns raw logits into probabilities, by softmax over a row or by sigmoid for a single value.
 */
#include "quorvel/core/postprocess/probabilities.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace quorvel::postprocess {

std::vector<float> softmax_probabilities(std::span<const float> logits) {
  assert(!logits.empty() && "softmax of an empty row");
  const float greatest = *std::max_element(logits.begin(), logits.end());
  std::vector<float> exponentials;
  exponentials.reserve(logits.size());
  // Subtracting the greatest logit keeps finite exponents at or below zero, so exp cannot
  // overflow: 1000 and 999 give 1 and about 0.368.
  for (float logit : logits) exponentials.push_back(std::exp(logit - greatest));
  float sum = 0.0f;
  for (float exponential : exponentials) sum += exponential;
  for (float& exponential : exponentials) exponential /= sum;
  return exponentials;
}

float sigmoid_probability(float logit) { return 1.0f / (std::exp(-logit) + 1.0f); }

}  // namespace quorvel::postprocess
