#include "quorvel/audio/softmax_classes.h"

#include <algorithm>

#include "quorvel/core/postprocess/best_first_order.h"
#include "quorvel/core/postprocess/probabilities.h"

namespace quorvel::audio {

std::vector<AudioClass> softmax_audio_classes(std::span<const float> logits, std::span<const std::string> labels,
                                              std::size_t top_k) {
  const std::vector<float> probabilities = postprocess::softmax_probabilities(logits);
  const std::vector<std::size_t> order = postprocess::best_first_permutation(probabilities);
  const std::size_t count = std::min(top_k, order.size());
  std::vector<AudioClass> classes;
  classes.reserve(count);
  for (std::size_t rank = 0; rank < count; ++rank) {
    const std::size_t class_idx = order[rank];
    classes.push_back(AudioClass{
        .class_idx = static_cast<std::uint32_t>(class_idx),
        .label = class_idx < labels.size() ? std::optional<std::string>(labels[class_idx]) : std::nullopt,
        .probability = probabilities[class_idx],
    });
  }
  return classes;
}

}  // namespace quorvel::audio
