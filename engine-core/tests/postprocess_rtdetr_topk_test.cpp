/*
 * Tests the RT-DETR decoder, whose [N, 6] rows hold a box as centre, width and height in
 * normalised units, then score and class. Rows are validated, filtered by the confidence
 * threshold, turned into clamped corner boxes, sorted best first and cut to the smaller of two
 * limits. One invalid row fails the whole call, even next to a good one. Errors are compared by
 * their full text, which also pins the order of the checks.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "postprocess_rows.h"
#include "quorvel/core/postprocess/rtdetr_topk.h"

namespace quorvel::postprocess {
namespace {

using testing::error_text;
using testing::RowTensor;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

const std::vector<std::string> kLabels = {"bird", "deer", "fox", "owl"};

TEST(RtdetrTopk, ClampsBoxesAndSortsBestFirst) {
  // Corners are centre minus and plus half the size: 0.75 with width 0.25 gives 0.625 to 0.875.
  // The box values are exact binary fractions, so the results can be compared for equality.
  const RowTensor output(6, {
                                // Reaches from x = -0.25 to 0.5: clamped to 0.
                                {0.125f, 0.5f, 0.75f, 0.5f, 0.6f, 3.0f},
                                {0.5f, 0.5f, 0.25f, 0.5f, 0.1f, 0},  // below the threshold
                                {0.75f, 0.25f, 0.25f, 0.25f, 0.9f, 1},
                                {0.5f, 0.5f, 0.5f, 0.5f, 0.3f, 9},  // at the threshold
                            });
  // Both views describe the same four rows; the second keeps each column together and steps 4
  // floats from one column to the next. A decoder that ignored the strides would mix up fields
  // here.
  for (const TensorView2d& view : {output.view(), output.transposed_storage_view()}) {
    const auto detections = try_rtdetr_topk_with_limit(view, kLabels, {}, std::nullopt, 0.3f);
    ASSERT_TRUE(detections) << error_text(detections);
    EXPECT_EQ(*detections, (std::vector<Detection>{
                               {.label = "deer",
                                .label_id = 1,
                                .confidence = 0.9f,
                                .bbox = {0.625f, 0.125f, 0.875f, 0.375f},
                                .pixel_bbox = std::nullopt},
                               {.label = "owl",
                                .label_id = 3,
                                .confidence = 0.6f,
                                .bbox = {0.0f, 0.25f, 0.5f, 0.75f},
                                .pixel_bbox = std::nullopt},
                               {.label = "unknown_9",
                                .label_id = 9,
                                .confidence = 0.3f,
                                .bbox = {0.25f, 0.25f, 0.75f, 0.75f},
                                .pixel_bbox = std::nullopt},
                           }));
  }
}

TEST(RtdetrTopk, CapsAtTheSmallerOfTopkAndTheRequest) {
  std::vector<std::vector<float>> rows;
  // Scores rise from 0.3 to about 0.9, so the best row is the last one and a limit applied before
  // sorting would lose it.
  for (int index = 0; index < 7; ++index) rows.push_back({0.5f, 0.5f, 0.5f, 0.5f, 0.3f + 0.1f * index, 0});
  const RowTensor output(6, rows);
  struct Case {
    // A missing value on either side sets no limit, so with both missing all seven rows come back.
    std::optional<std::size_t> topk;
    std::optional<std::uint32_t> requested;
    std::size_t count;
  };
  for (const Case& test_case : std::vector<Case>{{5, 3, 3},
                                                 {5, std::nullopt, 5},
                                                 {std::nullopt, std::nullopt, 7},
                                                 {std::nullopt, 2, 2},
                                                 {3, 6, 3},
                                                 {5, 0, 0}}) {
    const auto detections = try_rtdetr_topk_with_limit(output.view(), kLabels, {.max_detections = test_case.requested},
                                                       test_case.topk, 0.0f);
    ASSERT_TRUE(detections) << error_text(detections);
    EXPECT_EQ(detections->size(), test_case.count);
    EXPECT_EQ(detections->front().confidence, 0.3f + 0.1f * 6) << "best first";
  }
}

TEST(RtdetrTopk, MalformedRowsFailTheWholeImage) {
  struct Case {
    std::vector<float> row;
    const char* message;
  };
  // Non-finite values are rejected even at score 0.01, below the threshold of 0.5. A centre of 1.5
  // with width 0.2 spans 1.4 to 1.6, which clamps to 1 to 1 and counts as degenerate.
  const std::vector<Case> cases = {
      {{0.5f, 0.5f, 0.2f, 0.2f, 0.01f, kNaN}, "rtdetr_topk output contains non-finite values"},
      {{0.5f, 0.5f, 0.2f, 0.2f, 1.5f, 0}, "rtdetr_topk output contains scores outside [0.0, 1.0]"},
      {{0.5f, 0.5f, 0.0f, 0.2f, 0.9f, 0}, "rtdetr_topk output contains degenerate normalized boxes"},
      {{0.5f, 0.5f, 0.2f, -0.2f, 0.9f, 0}, "rtdetr_topk output contains degenerate normalized boxes"},
      {{1.5f, 0.5f, 0.2f, 0.2f, 0.9f, 0}, "rtdetr_topk output contains degenerate normalized boxes"},
      // The box check comes before the class checks.
      {{0.5f, 0.5f, 0.0f, 0.2f, 0.9f, -1}, "rtdetr_topk output contains degenerate normalized boxes"},
      {{0.5f, 0.5f, 0.2f, 0.2f, 0.9f, -1}, "rtdetr_topk class_id must be non-negative, got -1"},
      {{0.5f, 0.5f, 0.2f, 0.2f, 0.9f, 3.5f}, "rtdetr_topk class_id must be an integer, got 3.5"},
  };
  for (const Case& test_case : cases) {
    // The good row comes first, so a decoder that returned what it had decoded so far would be
    // caught.
    const RowTensor output(6, {{0.5f, 0.5f, 0.2f, 0.2f, 0.9f, 0}, test_case.row});
    EXPECT_EQ(error_text(try_rtdetr_topk_with_limit(output.view(), kLabels, {}, std::nullopt, 0.5f)),
              std::string("ONNX Runtime error: ") + test_case.message);
  }
  const std::vector<float> none;
  EXPECT_EQ(error_text(try_rtdetr_topk_with_limit(TensorView2d::contiguous(none, {0, 4}), kLabels, {}, 5, 0.5f)),
            "ONNX Runtime error: rtdetr_topk expects exactly [N, 6], got 4 columns");
  // Both the threshold and the shape are wrong here; the threshold is reported, so it is checked
  // first.
  EXPECT_EQ(error_text(try_rtdetr_topk_with_limit(TensorView2d::contiguous(none, {0, 4}), kLabels, {.threshold = kNaN},
                                                  5, 0.5f)),
            "ONNX Runtime error: confidence threshold must be finite and in [0.0, 1.0], got NaN");
  // With valid arguments, zero rows are a success with no detections.
  EXPECT_TRUE(try_rtdetr_topk_with_limit(TensorView2d::contiguous(none, {0, 6}), kLabels, {}, 5, 0.5f)->empty());
}

}  // namespace
}  // namespace quorvel::postprocess
