// Logits to probabilities in single precision, as every classifier output is
// decoded: softmax over a row, the logistic function of one logit.
#pragma once

#include <span>
#include <vector>

namespace quorvel::postprocess {

// exp(x_k − max) / Σ exp(x_j − max), the sum taken in index order.
// Precondition: `logits` not empty.
std::vector<float> softmax_probabilities(std::span<const float> logits);

// 1 / (e^(−x) + 1): the exponential first, then 1 added, then the reciprocal.
float sigmoid_probability(float logit);

}  // namespace quorvel::postprocess
