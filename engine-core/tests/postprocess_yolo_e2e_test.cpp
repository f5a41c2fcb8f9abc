/*
 * Tests the YOLO end-to-end decoder, whose [N, 6] rows hold corner boxes in pixels of the
 * letterboxed input, then score and class. Each kept row is mapped back to the original image by
 * removing the padding and dividing by the scale, which gives an unclamped pixel box and a clamped
 * normalised one. Rows lying wholly in the padding are dropped and counted in one debug event,
 * whereas malformed rows fail the whole call. The log tests open a capture before decoding and
 * compare the full event list.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "postprocess_rows.h"
#include "quorvel/core/postprocess/yolo_e2e.h"
#include "quorvel/types/logging.h"

namespace quorvel::postprocess {
namespace {

using testing::error_text;
using testing::RowTensor;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// 1280 × 960 letterboxed into 640 × 640: scale 0.5, 80-pixel bands top and bottom.
const PreprocessMeta kLandscape{
    .orig_w = 1280, .orig_h = 960, .input_w = 640, .input_h = 640, .scale = 0.5f, .pad_x = 0.0f, .pad_y = 80.0f};
const std::vector<std::string> kLabels = {"bird", "deer", "fox"};

// Builds the one event expected per decode. The count is text because it is compared with the
// logged field as a string.
LogEvent padding_event(const char* method, const char* count) {
  return LogEvent{LogLevel::Debug,
                  "quorvel_engine_core::postprocess",
                  "skipped letterbox padding-only detections",
                  {{"postprocess", method}, {"padding_only_count", count}}};
}

TEST(YoloE2e, MapsRowsOutOfTheLetterboxBestFirst) {
  // For the best row, y = 128 maps to (128 - 80) / 0.5 = 96 pixels, and 96 / 960 gives 0.1. Its
  // class value 2.9 is truncated to 2, not rounded to 3. The first row starts at y = 40 inside the
  // band, so its pixel y is -80 while the normalised value is clamped to 0.
  const RowTensor output(6, {
                                // Reaches up into the top band: normalised y_min 0, pixel y1 negative.
                                {0, 40, 64, 176, 0.6f, 0},
                                // Wholly in the top band.
                                {100, 10, 200, 70, 0.8f, 1},
                                // Below the threshold.
                                {10, 100, 20, 200, 0.2f, 1},
                                {160, 128, 480, 320, 0.9f, 2.9f},
                                // Exactly at the threshold, class beyond the labels.
                                {320, 320, 400, 400, 0.25f, 12},
                            });
  // clang-format off
  const std::vector<Detection> expected = {
      {.label = "fox", .label_id = 2, .confidence = 0.9f, .bbox = {0.25f, 0.1f, 0.75f, 0.5f},
       .pixel_bbox = BBox{320, 96, 960, 480}},
      {.label = "bird", .label_id = 0, .confidence = 0.6f, .bbox = {0.0f, 0.0f, 0.1f, 0.2f},
       .pixel_bbox = BBox{0, -80, 128, 192}},
      {.label = "unknown_12", .label_id = 12, .confidence = 0.25f, .bbox = {0.5f, 0.5f, 0.625f, 0.6666667f},
       .pixel_bbox = BBox{640, 480, 800, 640}},
  };
  // clang-format on
  for (const TensorView2d& view : {output.view(), output.transposed_storage_view()}) {
    // A fresh capture for each view keeps the event of the first decode out of the second
    // comparison.
    ScopedLogCapture capture;
    const auto detections = try_yolo_e2e(view, kLabels, {}, kLandscape, 0.25f);
    ASSERT_TRUE(detections) << error_text(detections);
    EXPECT_EQ(*detections, expected);
    EXPECT_EQ(capture.events(), (std::vector<LogEvent>{padding_event("yolo_e2e", "1")}));
  }
}

TEST(YoloE2e, RequestOverridesThresholdAndCap) {
  // The default threshold of 0.1 lets all three rows through, so whatever is missing below was
  // removed by the request. A threshold of 0.5 and a cap of 2 both drop only the 0.3 row, by
  // different routes.
  const RowTensor output(6, {{0, 100, 64, 176, 0.6f, 0}, {160, 128, 480, 320, 0.9f, 2}, {8, 100, 16, 200, 0.3f, 1}});
  auto labels_of = [](const Result<std::vector<Detection>>& detections) {
    std::vector<std::string> labels;
    for (const Detection& detection : *detections) labels.push_back(detection.label);
    return labels;
  };
  EXPECT_EQ(labels_of(try_yolo_e2e(output.view(), kLabels, {.threshold = 0.5f}, kLandscape, 0.1f)),
            (std::vector<std::string>{"fox", "bird"}));
  EXPECT_EQ(labels_of(try_yolo_e2e(output.view(), kLabels, {.max_detections = 2}, kLandscape, 0.1f)),
            (std::vector<std::string>{"fox", "bird"}));
  EXPECT_EQ(labels_of(try_yolo_e2e(output.view(), kLabels, {.max_detections = 0}, kLandscape, 0.1f)),
            (std::vector<std::string>{}));
  EXPECT_EQ(labels_of(try_yolo_e2e(output.view(), kLabels, {.max_detections = 9}, kLandscape, 0.1f)),
            (std::vector<std::string>{"fox", "bird", "deer"}));
}

TEST(YoloE2e, ZeroRowsGiveNothingOnlyAfterTheChecks) {
  const std::vector<float> none;
  EXPECT_TRUE(try_yolo_e2e(TensorView2d::contiguous(none, {0, 6}), kLabels, {}, kLandscape, 0.25f)->empty());
  // Each of the next three calls has no rows and one invalid argument, so an early return on empty
  // output would hide the error.
  EXPECT_EQ(error_text(try_yolo_e2e(TensorView2d::contiguous(none, {0, 7}), kLabels, {}, kLandscape, 0.25f)),
            "ONNX Runtime error: yolo_e2e expects exactly [N, 6], got 7 columns");
  EXPECT_EQ(
      error_text(try_yolo_e2e(TensorView2d::contiguous(none, {0, 6}), kLabels, {.threshold = kNaN}, kLandscape, 0.25f)),
      "ONNX Runtime error: confidence threshold must be finite and in [0.0, 1.0], got NaN");
  // Normalising divides by the original size, so a zero width is refused before any row is mapped.
  PreprocessMeta no_image = kLandscape;
  no_image.orig_w = 0;
  EXPECT_EQ(error_text(try_yolo_e2e(TensorView2d::contiguous(none, {0, 6}), kLabels, {}, no_image, 0.25f)),
            "ONNX Runtime error: preprocess metadata has zero original dimensions: 0x960");
}

TEST(YoloE2e, MalformedRowsFailTheWholeImage) {
  struct Case {
    const char* name;
    std::vector<float> row;
    // Set per case to show that the row checks do not depend on it: a NaN class fails at score
    // 0.01 under 0.5, and a score of 1.5 fails at threshold 0. A class of -0.5 is refused before
    // truncation could turn it into 0, and a negative class fails even on a box that would be
    // skipped as padding.
    float threshold;
    const char* message;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"non-finite below threshold", {0, 0, 10, 10, 0.01f, kNaN}, 0.5f, "yolo_e2e output contains non-finite values"},
      {"score above one at threshold 0", {160, 128, 480, 320, 1.5f, 0}, 0.0f,
       "yolo_e2e output contains scores outside [0.0, 1.0]"},
      {"negative score", {160, 128, 480, 320, -0.1f, 0}, 0.5f, "yolo_e2e output contains scores outside [0.0, 1.0]"},
      {"x2 equal to x1", {100, 128, 100, 320, 0.9f, 0}, 0.5f,
       "yolo_e2e output contains degenerate normalized boxes"},
      {"wholly left of the input", {-80, 128, 0, 320, 0.9f, 0}, 0.5f,
       "yolo_e2e output contains degenerate normalized boxes"},
      {"negative class", {160, 128, 480, 320, 0.9f, -0.5f}, 0.5f, "yolo_e2e class_id must be non-negative, got -0.5"},
      {"negative class on a padding-only box", {100, 10, 200, 70, 0.9f, -2}, 0.5f,
       "yolo_e2e class_id must be non-negative, got -2"},
  };
  // clang-format on
  for (const Case& test_case : cases) {
    // A box from x = -80 to 0 is outside the input itself, not in a padding band, so it is an
    // error and not a skipped row.
    const RowTensor output(6, {{160, 128, 480, 320, 0.9f, 0}, test_case.row});
    EXPECT_EQ(error_text(try_yolo_e2e(output.view(), kLabels, {}, kLandscape, test_case.threshold)),
              std::string("ONNX Runtime error: ") + test_case.message)
        << test_case.name;
  }
}

TEST(YoloE2e, ReportsPaddingOnlyRowsAlsoWhenTheDecodeFails) {
  // The bands cover y from 0 to 80 and from 560 to 640, so the first two rows lie wholly in the
  // top and bottom one. The third row fails on its score of 2.0 after both have been counted.
  const RowTensor output(6, {{100, 10, 200, 70, 0.8f, 1}, {100, 570, 200, 630, 0.8f, 1}, {0, 0, 1, 1, 2.0f, 0}});
  ScopedLogCapture capture;
  EXPECT_EQ(error_text(try_yolo_e2e(output.view(), kLabels, {}, kLandscape, 0.25f)),
            "ONNX Runtime error: yolo_e2e output contains scores outside [0.0, 1.0]");
  // The count is still logged when the decode ends in an error, as one event for both rows.
  EXPECT_EQ(capture.events(), (std::vector<LogEvent>{padding_event("yolo_e2e", "2")}));
}

}  // namespace
}  // namespace quorvel::postprocess
