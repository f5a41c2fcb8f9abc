/*
 * Checks how a pipeline result is flattened into a plain detection result. The single test builds
 * one classified entry and one whose crop failed, then compares the whole conversion with an
 * expected DetectResult, so image size, processing time and entry order count as much as the
 * labels.
 */
#include "quorvel/export/pipeline_entries.h"

#include <gtest/gtest.h>

#include "export_fixtures.h"

namespace quorvel::exporting {
namespace {

using testing::detection;

TEST(PipelineEntriesTest, ClassificationReplacesLabelIdAndConfidenceButNotTheBox) {
  Detection detected = detection("animal", 0, 0.8f, {0.1f, 0.2f, 0.3f, 0.4f});
  detected.pixel_bbox = BBox{10, 20, 30, 40};
  const PipelineCropRegion crop{.bbox = {0.1f, 0.2f, 0.3f, 0.4f},
                                .width_px = 20,
                                .height_px = 20,
                                .coordinate_source = CropCoordinateSource::DetectorPixels};
  // With no classification to take over, the entry that carries this failure must come through
  // with the detector's own label, id and confidence. The failure has no counterpart in the
  // expected value.
  const PipelineFailure failure{.stage = PipelineFailureStage::Crop,
                                .code = PipelineFailureCode::CropDegenerate,
                                .model_id = std::nullopt,
                                .message = "too small"};
  const PipelineResult result{
      .pipeline_id = "p",
      .image_size = {640, 480},
      .processing_time_ms = 12.5f,
      .detections = {{detected, Classification{"red_fox", 17, 0.6f}, crop, std::nullopt},
                     {detection("person", 1, 0.7f, {0.5f, 0.5f, 0.6f, 0.6f}), std::nullopt, std::nullopt, failure}},
      .stage_provenance = {.detector = {"md", std::nullopt, std::nullopt}, .classifier = std::nullopt},
  };
  const DetectResult expected{
      .detections = {detection("red_fox", 17, 0.6f, {0.1f, 0.2f, 0.3f, 0.4f}),
                     detection("person", 1, 0.7f, {0.5f, 0.5f, 0.6f, 0.6f})},
      .image_size = {640, 480},
      .processing_time_ms = 12.5f,
  };
  EXPECT_EQ(pipeline_result_to_detect_result(result), expected);
}

}  // namespace
}  // namespace quorvel::exporting
