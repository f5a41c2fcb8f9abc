/*
 * Turns one set of logits into its top_k most probable classes, best first. Softmax runs over all
 * logits, so the probabilities kept are still shares of the whole, not of the chosen few.
 */
#include "quorvel/audio/softmax_classes.h"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <optional>

#include "quorvel/audio/score_order.h"
#include "quorvel/core/postprocess/probabilities.h"

namespace quorvel::audio {

std::vector<AudioClass> softmax_audio_classes(std::span<const float> logits, std::span<const std::string> labels,
                                              std::size_t top_k) {
  const std::vector<float> probabilities = postprocess::softmax_probabilities(logits);
  // Only the best are ranked and kept: a segment's result holds room for
  // them, never for every class of a wide model.
  std::vector<std::size_t> ranked(probabilities.size());
  std::iota(ranked.begin(), ranked.end(), std::size_t{0});
  // A top_k above the class count keeps every class, and 0 keeps none.
  const auto kept_end = ranked.begin() + static_cast<std::ptrdiff_t>(std::min(top_k, ranked.size()));
  // Sorts indices rather than probabilities, so each result still knows its class; what lies past
  // kept_end is left in no particular order.
  std::partial_sort(ranked.begin(), kept_end, ranked.end(), [&](std::size_t left, std::size_t right) {
    return ranks_before(probabilities[left], left, probabilities[right], right);
  });
  std::vector<AudioClass> classes;
  classes.reserve(static_cast<std::size_t>(kept_end - ranked.begin()));
  // A class index beyond the labels gets no label instead of reading out of range.
  for (auto class_idx = ranked.begin(); class_idx != kept_end; ++class_idx) {
    classes.push_back(AudioClass{
        .class_idx = static_cast<std::uint32_t>(*class_idx),
        .label = *class_idx < labels.size() ? std::optional<std::string>(labels[*class_idx]) : std::nullopt,
        .probability = probabilities[*class_idx],
    });
  }
  return classes;
}

}  // namespace quorvel::audio
