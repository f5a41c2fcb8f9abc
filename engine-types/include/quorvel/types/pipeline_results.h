// Records of the detect-crop-classify pipeline: what happened to each detection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/types/vision_results.h"

namespace quorvel {

// Carries the outcome of a detect, crop and classify run as plain values compared member by
// member. A PipelineResult lists its detections, each pairing a Detection with an optional crop,
// classification and failure, so a failure is recorded beside the detection it concerns.
// Provenance is held once for the whole result.
enum class PipelineFailureStage : std::uint8_t { Crop, Classifier };

// The order matters to stage_of: CropPreprocess is 3 and ClassifierInference is 4, so a crop code
// appended at the end would be 7 and count as a classifier code.
enum class PipelineFailureCode : std::uint8_t {
  CropInvalidBbox,
  CropCoordsUnavailable,
  CropDegenerate,
  CropPreprocess,
  ClassifierInference,
  ClassifierEmpty,
  ClassifierUnavailable,
};

// The texts shown to users ("crop", "crop_invalid_bbox", ...).
std::string_view spelling(PipelineFailureStage stage);
std::string_view spelling(PipelineFailureCode code);
// Codes 0-3 belong to the crop stage, the rest to the classifier stage.
PipelineFailureStage stage_of(PipelineFailureCode code);

struct PipelineFailure {
  // Stored separately from the code, so whoever sets one must set the other to match stage_of; the
  // defaults agree, code 0 being a crop code.
  PipelineFailureStage stage = PipelineFailureStage::Crop;
  PipelineFailureCode code = PipelineFailureCode::CropInvalidBbox;
  std::optional<std::string> model_id;
  std::string message;

  friend bool operator==(const PipelineFailure&, const PipelineFailure&) = default;
};

enum class CropCoordinateSource : std::uint8_t { DetectorPixels, NormalizedBbox };

// "detector_pixels" or "normalized_bbox".
std::string_view spelling(CropCoordinateSource source);

struct PipelineCropRegion {
  // For example, an edge at pixel 160 of a 640-pixel-wide image is stored as 0.25.
  BBox bbox;  // the pixel rectangle divided by the image size
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  CropCoordinateSource coordinate_source = CropCoordinateSource::DetectorPixels;

  friend bool operator==(const PipelineCropRegion&, const PipelineCropRegion&) = default;
};

struct PipelineDetection {
  Detection detection;
  std::optional<Classification> classification;
  std::optional<PipelineCropRegion> crop;
  std::optional<PipelineFailure> failure;

  friend bool operator==(const PipelineDetection&, const PipelineDetection&) = default;
};

struct PipelineStageProvenance {
  std::string model_id;
  std::optional<std::string> model_version;
  std::optional<std::string> model_hash;

  friend bool operator==(const PipelineStageProvenance&, const PipelineStageProvenance&) = default;
};

struct PipelineProvenance {
  PipelineStageProvenance detector;
  std::optional<PipelineStageProvenance> classifier;

  friend bool operator==(const PipelineProvenance&, const PipelineProvenance&) = default;
};

struct PipelineResult {
  std::string pipeline_id;
  ImageSize image_size;
  float processing_time_ms = 0;
  std::vector<PipelineDetection> detections;  // in the detector's order
  PipelineProvenance stage_provenance;

  // Compares processing_time_ms too, so runs with identical detections but different timings are
  // unequal.
  friend bool operator==(const PipelineResult&, const PipelineResult&) = default;
};

}  // namespace quorvel
