/*
 * Gives pipeline failure stages, failure codes and crop coordinate sources their fixed text
 * spellings, and assigns each failure code to the stage it belongs to. The spellings are views of
 * string literals, and a value outside the listed enumerators yields an empty one.
 */
#include "quorvel/types/pipeline_results.h"

namespace quorvel {

std::string_view spelling(PipelineFailureStage stage) {
  switch (stage) {
    case PipelineFailureStage::Crop: return "crop";
    case PipelineFailureStage::Classifier: return "classifier";
  }
  return "";
}

std::string_view spelling(PipelineFailureCode code) {
  switch (code) {
    case PipelineFailureCode::CropInvalidBbox: return "crop_invalid_bbox";
    case PipelineFailureCode::CropCoordsUnavailable: return "crop_coords_unavailable";
    case PipelineFailureCode::CropDegenerate: return "crop_degenerate";
    case PipelineFailureCode::CropPreprocess: return "crop_preprocess";
    case PipelineFailureCode::ClassifierInference: return "classifier_inference";
    case PipelineFailureCode::ClassifierEmpty: return "classifier_empty";
    case PipelineFailureCode::ClassifierUnavailable: return "classifier_unavailable";
  }
  return "";
}

// Derives the stage from the code, so the two need not be kept in agreement by hand:
// CropDegenerate gives Crop, ClassifierEmpty gives Classifier. A new code needs a case here as
// well as in spelling.
PipelineFailureStage stage_of(PipelineFailureCode code) {
  switch (code) {
    case PipelineFailureCode::CropInvalidBbox:
    case PipelineFailureCode::CropCoordsUnavailable:
    case PipelineFailureCode::CropDegenerate:
    case PipelineFailureCode::CropPreprocess: return PipelineFailureStage::Crop;
    case PipelineFailureCode::ClassifierInference:
    case PipelineFailureCode::ClassifierEmpty:
    case PipelineFailureCode::ClassifierUnavailable: return PipelineFailureStage::Classifier;
  }
  // A value outside the listed codes counts as a Classifier failure.
  return PipelineFailureStage::Classifier;
}

std::string_view spelling(CropCoordinateSource source) {
  switch (source) {
    case CropCoordinateSource::DetectorPixels: return "detector_pixels";
    case CropCoordinateSource::NormalizedBbox: return "normalized_bbox";
  }
  return "";
}

}  // namespace quorvel
