#include "quorvel/audio/softmax_classes.h"

#include <algorithm>

#include "quorvel/audio/score_order.h"
#include "quorvel/core/postprocess/probabilities.h"

namespace quorvel::audio {

std::vector<AudioClass> softmax_audio_classes(std::span<const float> logits, std::span<const std::string> labels,
                                              std::size_t top_k) {
  const std::vector<float> probabilities = postprocess::softmax_probabilities(logits);
  std::vector<AudioClass> classes;
  classes.reserve(probabilities.size());
  for (std::size_t class_idx = 0; class_idx < probabilities.size(); ++class_idx) {
    classes.push_back(AudioClass{
        .class_idx = static_cast<std::uint32_t>(class_idx),
        .label = class_idx < labels.size() ? std::optional<std::string>(labels[class_idx]) : std::nullopt,
        .probability = probabilities[class_idx],
    });
  }
  sort_by_score_descending(classes, [](const AudioClass& audio_class) { return audio_class.probability; });
  classes.resize(std::min(top_k, classes.size()));
  return classes;
}

}  // namespace quorvel::audio
