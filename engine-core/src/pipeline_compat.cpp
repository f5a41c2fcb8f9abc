/*
 * Decides whether a detector, a classifier or a pair of them may form a pipeline, and says why
 * when they may not. validate_pipeline_compat picks a helper by which slots are filled; the helper
 * returns none for a combination that may run, or a constant reason that goes into the
 * incompatible_pipeline error. Where several reasons apply, the first test reached supplies the
 * message, so the order of the tests is part of the result.
 */
#include "quorvel/core/pipeline_compat.h"

#include <string_view>

namespace quorvel {
namespace {

constexpr std::string_view kAudioClassifierReason =
    "audio classifiers are not supported by the Phase 4.2 pipeline matrix";
constexpr std::string_view kSlotReason =
    "classifier slot must be an image classifier and detector slot must be a detector";
constexpr std::string_view kNoRegionsReason = "classifier cannot produce regions";
constexpr std::string_view kPointDetectionReason = "point detection produces dot, no crop";
constexpr std::string_view kModalityReason = "modality mismatch";

// Why a full pair is refused, or none when it may run.
std::optional<std::string_view> pair_refusal(ModelType detector, ModelType classifier) {
  // Tested before the classifier slot, so a Classifier paired with a Detector in the wrong slots
  // is told it cannot produce regions.
  if (detector == ModelType::Classifier) return kNoRegionsReason;
  if (classifier != ModelType::Classifier) return kSlotReason;
  switch (detector) {
    case ModelType::Detector: return std::nullopt;
    case ModelType::OverheadDetector: return kPointDetectionReason;
    case ModelType::AudioDetector: return kModalityReason;
    case ModelType::Classifier:
    case ModelType::AudioEventDetector:
    case ModelType::AudioClassifier:
    case ModelType::ImageEncoder: return kSlotReason;
  }
  // Reached only by a value that no case names, which is refused rather than let through.
  return kSlotReason;
}

std::optional<std::string_view> detector_only_refusal(ModelType detector) {
  switch (detector) {
    case ModelType::Detector:
    case ModelType::OverheadDetector:
    // OverheadDetector and AudioDetector may run alone, although pair_refusal turns both away once
    // a classifier is to follow them.
    case ModelType::AudioDetector: return std::nullopt;
    case ModelType::Classifier: return kNoRegionsReason;
    case ModelType::AudioEventDetector:
    case ModelType::AudioClassifier:
    case ModelType::ImageEncoder: return kSlotReason;
  }
  return kSlotReason;
}

std::optional<std::string_view> classifier_only_refusal(ModelType classifier) {
  if (classifier == ModelType::Classifier) return std::nullopt;
  return kSlotReason;
}

}  // namespace

Result<void> validate_pipeline_compat(std::optional<ModelType> detector, std::optional<ModelType> classifier) {
  // An empty optional never equals a value, so this can run before the emptiness test.
  if (detector == ModelType::AudioClassifier || classifier == ModelType::AudioClassifier) {
    return QuorvelEngineError::incompatible_pipeline(detector, classifier, std::string(kAudioClassifierReason));
  }
  if (!detector && !classifier) return QuorvelEngineError::empty_pipeline();

  std::optional<std::string_view> reason;
  // With both slots empty already returned, a missing detector means the classifier holds a value
  // and may be dereferenced.
  if (!detector) {
    reason = classifier_only_refusal(*classifier);
  } else if (!classifier) {
    reason = detector_only_refusal(*detector);
  } else {
    reason = pair_refusal(*detector, *classifier);
  }
  if (reason) return QuorvelEngineError::incompatible_pipeline(detector, classifier, std::string(*reason));
  return ok();
}

}  // namespace quorvel
