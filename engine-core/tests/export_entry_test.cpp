/*
 * Checks that ExportEntry gives the same view of two kinds of result, a plain DetectResult and a
 * PipelineResult whose detections may carry a classification. Each test builds a result, wraps it
 * in an entry and reads the detections back by index through exported_detections. The result is a
 * local declared before the entry, so it outlives the entry that reads from it.
 */
#include "quorvel/export/export_entry.h"

#include <gtest/gtest.h>

#include "export_fixtures.h"

namespace quorvel::exporting {
namespace {

using testing::detection;

// Collects the detections into a vector so that one comparison covers their number, order and
// contents.
std::vector<ExportedDetection> exported_detections(const ExportEntry& entry) {
  std::vector<ExportedDetection> detections;
  for (std::size_t index = 0; index < entry.detection_count(); ++index) detections.push_back(entry.detection(index));
  return detections;
}

TEST(ExportEntryTest, DetectionsOfADetectResultAsTheyAre) {
  const DetectResult result = testing::detect_result(
      640, 480, {detection("deer", 0, 0.9f, {0.1f, 0.2f, 0.5f, 0.7f}), detection("fox", 3, 0.5f)});
  const ExportEntry entry("a.jpg", result);
  EXPECT_EQ(entry.path(), "a.jpg");
  EXPECT_EQ(entry.image_size(), (ImageSize{640, 480}));
  // The fox was given no box, so it shows the fixture's default, the full image from 0 to 1.
  EXPECT_EQ(exported_detections(entry), (std::vector<ExportedDetection>{{"deer", 0, 0.9f, {0.1f, 0.2f, 0.5f, 0.7f}},
                                                                        {"fox", 3, 0.5f, {0, 0, 1, 1}}}));
}

TEST(ExportEntryTest, ClassificationReplacesLabelIdAndConfidenceButNotTheBox) {
  Detection detected = detection("animal", 0, 0.8f, {0.1f, 0.2f, 0.3f, 0.4f});
  // Set to prove that it is not exported: the expected box below is still the normalised one.
  detected.pixel_bbox = BBox{10, 20, 30, 40};
  const PipelineCropRegion crop{.bbox = {0.1f, 0.2f, 0.3f, 0.4f},
                                .width_px = 20,
                                .height_px = 20,
                                .coordinate_source = CropCoordinateSource::DetectorPixels};
  const PipelineFailure failure{.stage = PipelineFailureStage::Crop,
                                .code = PipelineFailureCode::CropDegenerate,
                                .model_id = std::nullopt,
                                .message = "too small"};
  // The first detection is classified, so animal, 0 and 0.8 are replaced by red_fox, 17 and 0.6.
  // The second has a crop failure and no classification; it is still exported, with the detector's
  // own label, id and confidence.
  const PipelineResult result{
      .pipeline_id = "p",
      .image_size = {640, 480},
      .processing_time_ms = 12.5f,
      .detections = {{detected, Classification{"red_fox", 17, 0.6f}, crop, std::nullopt},
                     {detection("person", 1, 0.7f, {0.5f, 0.5f, 0.6f, 0.6f}), std::nullopt, std::nullopt, failure}},
      .stage_provenance = {.detector = {"md", std::nullopt, std::nullopt}, .classifier = std::nullopt},
  };
  const ExportEntry entry("b.jpg", result);
  EXPECT_EQ(entry.image_size(), (ImageSize{640, 480}));
  EXPECT_EQ(exported_detections(entry),
            (std::vector<ExportedDetection>{{"red_fox", 17, 0.6f, {0.1f, 0.2f, 0.3f, 0.4f}},
                                            {"person", 1, 0.7f, {0.5f, 0.5f, 0.6f, 0.6f}}}));
}

}  // namespace
}  // namespace quorvel::exporting
