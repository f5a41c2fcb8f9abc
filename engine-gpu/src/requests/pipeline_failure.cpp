/*
 * Describes why one detection of a pipeline has no classification, as a value to attach to that
 * detection and not as an error that ends the request. The crop step passes the reason a window
 * was skipped; the classifier step passes an engine error or reports an empty answer.
 */
#include "quorvel/gpu/requests/pipeline_failure.h"

#include <optional>
#include <string>

namespace quorvel::pipeline {
namespace {

PipelineFailure failure(PipelineFailureCode code, std::optional<std::string> model_id, std::string message) {
  // The stage is derived from the code, so a failure cannot name a stage that contradicts its
  // code.
  return PipelineFailure{stage_of(code), code, std::move(model_id), std::move(message)};
}

// Image errors count against the crop, errors about an engine or model that cannot serve count as
// unavailability, and the default takes every other kind as an inference failure.
PipelineFailureCode code_for(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::ImageDecode:
    case ErrorKind::InvalidStride:
    case ErrorKind::ImageNotFound: return PipelineFailureCode::CropPreprocess;
    case ErrorKind::EngineFreed:
    case ErrorKind::ModelUnloaded:
    case ErrorKind::IsDetector:
    case ErrorKind::IsAudioModel: return PipelineFailureCode::ClassifierUnavailable;
    default: return PipelineFailureCode::ClassifierInference;
  }
}

}  // namespace

PipelineFailure crop_failure(crop::CropSkipReason reason, std::string_view detector_id, std::string_view classifier_id,
                             std::uint32_t image_width, std::uint32_t image_height) {
  switch (reason) {
    case crop::CropSkipReason::InvalidBbox:
      return failure(PipelineFailureCode::CropInvalidBbox, std::string(detector_id),
                     "detector produced a non-finite or inverted crop box");
    case crop::CropSkipReason::CoordsUnavailable:
      return failure(PipelineFailureCode::CropCoordsUnavailable, std::string(detector_id),
                     "classifier '" + std::string(classifier_id) +
                         "' requires detector source-pixel coordinates, but detector '" + std::string(detector_id) +
                         "' did not provide them");
    // Leaves the switch for the return below, which thus also covers a value outside the listed
    // reasons.
    case crop::CropSkipReason::Degenerate: break;
  }
  // Unlike the other crop failures this one names no model; its message gives the image size
  // instead, such as 640x480.
  return failure(PipelineFailureCode::CropDegenerate, std::nullopt,
                 "crop window is empty or below the configured minimum after clipping to " +
                     std::to_string(image_width) + "x" + std::to_string(image_height));
}

PipelineFailure classifier_failure(const QuorvelEngineError& error, std::string_view classifier_id) {
  return failure(code_for(error.kind()), std::string(classifier_id), error.display());
}

PipelineFailure classifier_empty(std::string_view classifier_id) {
  return failure(PipelineFailureCode::ClassifierEmpty, std::string(classifier_id), "classifier returned no classes");
}

}  // namespace quorvel::pipeline
