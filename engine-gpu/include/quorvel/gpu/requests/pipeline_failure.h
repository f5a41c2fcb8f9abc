// Why a pipeline detection carries no classification: the failure records of
// the crop and classifier stages.
#pragma once

#include <cstdint>
#include <string_view>

#include "quorvel/core/crop.h"
#include "quorvel/types/error.h"
#include "quorvel/types/pipeline_results.h"

namespace quorvel::pipeline {

// The crop-stage record of a detection that gives no crop window:
// InvalidBbox "crop_invalid_bbox" and CoordsUnavailable
// "crop_coords_unavailable" name the detector; Degenerate "crop_degenerate"
// names no model and gives the decoded image size.
PipelineFailure crop_failure(crop::CropSkipReason reason, std::string_view detector_id, std::string_view classifier_id,
                             std::uint32_t image_width, std::uint32_t image_height);

// The record of a crop whose classification failed with `error`: its display
// text, the classifier's id, and the code by kind: image-reading errors
// "crop_preprocess" (crop stage); "Engine has been freed", "Model has been
// unloaded", "is a detector" and the audio-model error "classifier_unavailable";
// anything else "classifier_inference".
PipelineFailure classifier_failure(const QuorvelEngineError& error, std::string_view classifier_id);

// The record of a crop the classifier returned no classes for.
PipelineFailure classifier_empty(std::string_view classifier_id);

}  // namespace quorvel::pipeline
