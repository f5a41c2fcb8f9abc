/*
 * Maps each model type to its two fixed spellings, the enumerator name and its snake_case form,
 * and renders an optional type for messages. The returned views point at string literals and stay
 * valid for the whole run.
 */
#include "quorvel/types/model_type.h"

#include <string>

namespace quorvel {

std::string_view debug_name(ModelType type) {
  switch (type) {
    case ModelType::Detector: return "Detector";
    case ModelType::OverheadDetector: return "OverheadDetector";
    case ModelType::Classifier: return "Classifier";
    case ModelType::AudioDetector: return "AudioDetector";
    case ModelType::AudioEventDetector: return "AudioEventDetector";
    case ModelType::AudioClassifier: return "AudioClassifier";
    case ModelType::ImageEncoder: return "ImageEncoder";
  }
  // Reached just for a value outside the cases above. Without a default label, compilers can warn
  // when a new enumerator lacks a case here.
  return "";
}

std::string_view snake_case_name(ModelType type) {
  switch (type) {
    case ModelType::Detector: return "detector";
    case ModelType::OverheadDetector: return "overhead_detector";
    case ModelType::Classifier: return "classifier";
    case ModelType::AudioDetector: return "audio_detector";
    case ModelType::AudioEventDetector: return "audio_event_detector";
    case ModelType::AudioClassifier: return "audio_classifier";
    case ModelType::ImageEncoder: return "image_encoder";
  }
  return "";
}

// Nothing gives "None", and Detector gives "Some(Detector)".
std::string debug_form(std::optional<ModelType> type) {
  if (!type) return "None";
  return "Some(" + std::string(debug_name(*type)) + ")";
}

}  // namespace quorvel
