// ModelType: the coarse kind of a model, derived from its manifest.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel {

enum class ModelType : std::uint8_t {
  Detector,
  OverheadDetector,
  Classifier,
  AudioDetector,
  AudioEventDetector,
  AudioClassifier,
  ImageEncoder,
};

// The kind's name in error messages ("OverheadDetector").
std::string_view debug_name(ModelType type);

// The kind's name shown to Python users ("overhead_detector").
std::string_view snake_case_name(ModelType type);

// An optional kind in its debug form: "None" or "Some(Detector)".
std::string debug_form(std::optional<ModelType> type);

}  // namespace quorvel
