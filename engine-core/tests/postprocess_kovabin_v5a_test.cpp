/*
 * Exercises the decoding of model rows into detections, and then the greedy suppression of
 * overlapping boxes on its own. Rows, labels, options, letterbox metadata, a default confidence
 * threshold and an IoU threshold go in; detections in source pixels and normalised coordinates
 * come out, by falling confidence. The decoding tests share kSquare and the kOverlapping rows,
 * whose three expected detections are spelled out once and combined as each threshold demands.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "postprocess_rows.h"
#include "quorvel/core/postprocess/kovabin_v5a.h"
#include "quorvel/core/postprocess/nms.h"
#include "quorvel/types/logging.h"

namespace quorvel::postprocess {
namespace {

using testing::error_text;
using testing::RowTensor;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A 640 × 640 image fed unscaled: model pixels are source pixels.
const PreprocessMeta kSquare{
    .orig_w = 640, .orig_h = 640, .input_w = 640, .input_h = 640, .scale = 1.0f, .pad_x = 0.0f, .pad_y = 0.0f};
const std::vector<std::string> kLabels = {"bird", "deer"};

// Rows of cx, cy, w, h, objectness, bird score, deer score. The first two
// boxes, (0, 0)-(100, 100) and (10, 0)-(110, 100), overlap by IoU 9/11 ≈ 0.818.
const RowTensor kOverlapping(7, {
                                    {60, 50, 100, 100, 1.0f, 0.8f, 0.1f},
                                    {50, 50, 100, 100, 0.9f, 1.0f, 0.2f},
                                    {60, 50, 100, 100, 1.0f, 0.3f, 0.7f},
                                });

// From the second row: confidence 0.9 × 1.0, and centre 50 with size 100 spans 0 to 100, where 100
// / 640 = 0.15625.
const Detection kBirdBest{.label = "bird",
                          .label_id = 0,
                          .confidence = 0.9f,
                          .bbox = {0.0f, 0.0f, 0.15625f, 0.15625f},
                          .pixel_bbox = BBox{0, 0, 100, 100}};
// From the first row: confidence 1.0 × 0.8, and x runs from 10 / 640 = 0.015625 to 110 / 640 =
// 0.171875.
const Detection kBirdOverlapping{.label = "bird",
                                 .label_id = 0,
                                 .confidence = 0.8f,
                                 .bbox = {0.015625f, 0.0f, 0.171875f, 0.15625f},
                                 .pixel_bbox = BBox{10, 0, 110, 100}};
// From the third row, which has the same box as the first but whose deer score of 0.7 beats its
// bird score of 0.3.
const Detection kDeerOverlapping{.label = "deer",
                                 .label_id = 1,
                                 .confidence = 0.7f,
                                 .bbox = {0.015625f, 0.0f, 0.171875f, 0.15625f},
                                 .pixel_bbox = BBox{10, 0, 110, 100}};

TEST(KovabinV5a, SuppressesOverlapsWithinAClassOnly) {
  const auto detections = try_kovabin_v5a(kOverlapping.view(), kLabels, {}, kSquare, 0.25f, 0.5f);
  ASSERT_TRUE(detections) << error_text(detections);
  // The 0.8 bird goes because its IoU of 0.818 with the 0.9 bird exceeds 0.5. The deer overlaps
  // the best bird just as much but belongs to another class. The best bird comes first although it
  // is the second row.
  EXPECT_EQ(*detections, (std::vector<Detection>{kBirdBest, kDeerOverlapping}));
}

TEST(KovabinV5a, KeepsOverlapsBelowTheIouThreshold) {
  // Reads the same rows through a view of transposed storage, so decoding has to follow the view's
  // strides. An IoU of 0.818 is below 0.9, so nothing is suppressed.
  const auto detections = try_kovabin_v5a(kOverlapping.transposed_storage_view(), kLabels, {}, kSquare, 0.25f, 0.9f);
  ASSERT_TRUE(detections) << error_text(detections);
  EXPECT_EQ(*detections, (std::vector<Detection>{kBirdBest, kBirdOverlapping, kDeerOverlapping}));
  // The cap keeps the most confident detection, not the first row.
  const auto capped = try_kovabin_v5a(kOverlapping.view(), kLabels, {.max_detections = 1}, kSquare, 0.25f, 0.9f);
  EXPECT_EQ(*capped, (std::vector<Detection>{kBirdBest}));
}

TEST(KovabinV5a, ScoresObjectnessTimesTheFirstGreatestClass) {
  const RowTensor output(7, {
                                // 0.5 × 0.5 = 0.25 is below 0.3.
                                {50, 50, 20, 20, 0.5f, 0.5f, 0.1f},
                                // Tied class scores choose the lower class.
                                {300, 300, 20, 20, 0.8f, 0.5f, 0.5f},
                            });
  const auto detections = try_kovabin_v5a(output.view(), kLabels, {}, kSquare, 0.3f, 0.5f);
  ASSERT_TRUE(detections) << error_text(detections);
  // The confidence is 0.8 × 0.5 = 0.4, and the box edges are 290 / 640 = 0.453125 and 310 / 640 =
  // 0.484375.
  EXPECT_EQ(*detections, (std::vector<Detection>{{.label = "bird",
                                                  .label_id = 0,
                                                  .confidence = 0.4f,
                                                  .bbox = {0.453125f, 0.453125f, 0.484375f, 0.484375f},
                                                  .pixel_bbox = BBox{290, 290, 310, 310}}}));
}

TEST(KovabinV5a, OneClassModelAndPaddingOnlyRows) {
  // At scale 0.5 the image covers 640 × 480 of the canvas, leaving bands of 80 pixels above and
  // below.
  const PreprocessMeta landscape{
      .orig_w = 1280, .orig_h = 960, .input_w = 640, .input_h = 640, .scale = 0.5f, .pad_x = 0.0f, .pad_y = 80.0f};
  // Six columns mean a single class. The first box spans y 20 to 60, wholly inside the top band,
  // so it is dropped without failing the call, despite its confidence of 0.9.
  const RowTensor output(6, {{100, 40, 50, 40, 1.0f, 0.9f}, {320, 320, 64, 48, 1.0f, 0.6f}});
  // Has to exist before the call, or the event would be emitted with nothing recording it.
  ScopedLogCapture capture;
  const auto detections = try_kovabin_v5a(output.view(), kLabels, {}, landscape, 0.25f, 0.5f);
  ASSERT_TRUE(detections) << error_text(detections);
  // The second box spans x 288 to 352 and y 296 to 344 on the canvas. Removing the padding and
  // dividing by 0.5 gives 576 to 704 and (296 - 80) / 0.5 = 432 to 528.
  EXPECT_EQ(*detections, (std::vector<Detection>{{.label = "bird",
                                                  .label_id = 0,
                                                  .confidence = 0.6f,
                                                  .bbox = {0.45f, 0.45f, 0.55f, 0.55f},
                                                  .pixel_bbox = BBox{576, 432, 704, 528}}}));
  EXPECT_EQ(capture.events(), (std::vector<LogEvent>{{LogLevel::Debug,
                                                      "quorvel_engine_core::postprocess",
                                                      "skipped letterbox padding-only detections",
                                                      {{"postprocess", "kovabin_v5a"}, {"padding_only_count", "1"}}}}));
}

TEST(KovabinV5a, RejectsBadSettingsAndShapes) {
  const std::vector<float> none;
  const auto empty7 = TensorView2d::contiguous(none, {0, 7});
  // No rows is a valid output as long as the column count fits. Using it below also ensures that
  // the errors come from the settings and not from row data.
  EXPECT_TRUE(try_kovabin_v5a(empty7, kLabels, {}, kSquare, 0.25f, 0.5f)->empty());
  EXPECT_EQ(error_text(try_kovabin_v5a(empty7, kLabels, {}, kSquare, 0.25f, kNaN)),
            "ONNX Runtime error: kovabin_v5a iou_threshold must be finite and in [0.0, 1.0], got NaN");
  EXPECT_EQ(error_text(try_kovabin_v5a(empty7, kLabels, {}, kSquare, 0.25f, 1.25f)),
            "ONNX Runtime error: kovabin_v5a iou_threshold must be finite and in [0.0, 1.0], got 1.25");
  // Five columns leave C at 0, and at least one class score is needed after the box and
  // objectness.
  EXPECT_EQ(error_text(try_kovabin_v5a(TensorView2d::contiguous(none, {0, 5}), kLabels, {}, kSquare, 0.25f, 0.5f)),
            "ONNX Runtime error: kovabin_v5a expects [N, 5+C], got 5 columns");
  // Both thresholds are bad, and the confidence threshold is reported first. The message shows -1,
  // so the option replaced the default of 0.25.
  EXPECT_EQ(error_text(try_kovabin_v5a(empty7, kLabels, {.threshold = -1.0f}, kSquare, 0.25f, kNaN)),
            "ONNX Runtime error: confidence threshold must be finite and in [0.0, 1.0], got -1");
  PreprocessMeta no_scale = kSquare;
  no_scale.scale = 0.0f;
  // The metadata error likewise wins over the NaN IoU threshold.
  EXPECT_EQ(error_text(try_kovabin_v5a(empty7, kLabels, {}, no_scale, 0.25f, kNaN)),
            "ONNX Runtime error: preprocess metadata scale must be finite and positive, got 0");
}

TEST(KovabinV5a, MalformedRowsFailEvenBelowTheThreshold) {
  struct Case {
    std::vector<float> row;
    const char* message;
  };
  // Confidences here, such as 1.2 × 0.1 = 0.12, lie under the 0.5 threshold used below. Filtering
  // before validation would drop these rows silently and hide a broken model output.
  const std::vector<Case> cases = {
      {{50, 50, 20, 20, 0.1f, 0.1f, kNaN}, "kovabin_v5a output contains non-finite values"},
      {{50, 50, 20, 20, 1.2f, 0.1f, 0.1f}, "kovabin_v5a output contains scores outside [0.0, 1.0]"},
      {{50, 50, 20, 20, 0.1f, 0.1f, -0.1f}, "kovabin_v5a output contains scores outside [0.0, 1.0]"},
      {{50, 50, 0, 20, 0.1f, 0.1f, 0.1f}, "kovabin_v5a output contains non-positive box size"},
      {{50, 50, 20, -1, 0.1f, 0.1f, 0.1f}, "kovabin_v5a output contains non-positive box size"},
  };
  for (const Case& test_case : cases) {
    const RowTensor output(7, {test_case.row});
    EXPECT_EQ(error_text(try_kovabin_v5a(output.view(), kLabels, {}, kSquare, 0.5f, 0.5f)),
              std::string("ONNX Runtime error: ") + test_case.message);
  }
  // The box spans x -30 to -10, left of the canvas. As kSquare has no padding, this is an error
  // and not a padding-only row to skip.
  const RowTensor outside(7, {{-20, 50, 20, 20, 1.0f, 1.0f, 0.0f}});
  EXPECT_EQ(error_text(try_kovabin_v5a(outside.view(), kLabels, {}, kSquare, 0.5f, 0.5f)),
            "ONNX Runtime error: kovabin_v5a output contains degenerate normalized boxes");
}

// The label only tags a box so that a test can name it; grouping goes by class_id. The pixel box
// stays empty, so overlap has to be computed from bbox.
Detection boxed(std::uint32_t class_id, float confidence, BBox bbox, std::string label) {
  return Detection{.label = std::move(label),
                   .label_id = class_id,
                   .confidence = confidence,
                   .bbox = bbox,
                   .pixel_bbox = std::nullopt};
}

// Boxes are taken by falling confidence, and one is dropped when a kept box of its class overlaps
// it by at least the threshold. Because equality counts, threshold 0 also drops disjoint boxes
// (IoU 0), and threshold 1 still drops exact copies.
TEST(Nms, GreedyPerClassWithIouAtOrAboveTheThreshold) {
  // Unit box against its lower half: IoU exactly 0.5.
  const BBox unit{0, 0, 1, 1};
  const BBox lower_half{0, 0, 1, 0.5f};
  const BBox far_away{0, 0.6f, 0.2f, 0.8f};  // disjoint from lower_half
  struct Case {
    const char* name;
    std::vector<Detection> input;
    float iou_threshold;
    // Labels in output order, which is falling confidence and, for ties, row order, so the
    // comparison checks ranking as well as survival.
    std::vector<std::string> kept;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"IoU equal to the threshold suppresses",
       {boxed(0, 0.6f, lower_half, "half"), boxed(0, 0.9f, unit, "unit")}, 0.5f, {"unit"}},
      {"IoU below the threshold keeps both",
       {boxed(0, 0.6f, lower_half, "half"), boxed(0, 0.9f, unit, "unit")}, 0.51f, {"unit", "half"}},
      {"other classes never suppress",
       {boxed(1, 0.6f, lower_half, "half"), boxed(0, 0.9f, unit, "unit")}, 0.0f, {"unit", "half"}},
      {"equal confidences keep row order",
       {boxed(0, 0.5f, lower_half, "first"), boxed(0, 0.5f, unit, "second")}, 0.5f, {"first"}},
      {"threshold 0 keeps one per class even for disjoint boxes",
       {boxed(0, 0.5f, far_away, "far"), boxed(0, 0.7f, lower_half, "half"), boxed(1, 0.1f, unit, "other")}, 0.0f,
       {"half", "other"}},
      {"threshold 1 drops only exact duplicates",
       {boxed(0, 0.5f, unit, "copy"), boxed(0, 0.7f, unit, "original"), boxed(0, 0.6f, lower_half, "half")}, 1.0f,
       {"original", "half"}},
  };
  // clang-format on
  for (const Case& test_case : cases) {
    std::vector<std::string> kept;
    for (const Detection& detection : nms(test_case.input, test_case.iou_threshold)) kept.push_back(detection.label);
    EXPECT_EQ(kept, test_case.kept) << test_case.name;
  }
}

TEST(Nms, BoxIouOfKnownOverlaps) {
  EXPECT_EQ(box_iou({0, 0, 1, 1}, {0, 0, 1, 0.5f}), 0.5f);
  // The intersection is 90 × 100 = 9000 and the union 10000 + 10000 - 9000 = 11000.
  EXPECT_EQ(box_iou({0, 0, 100, 100}, {10, 0, 110, 100}), 9000.0f / 11000.0f);
  EXPECT_EQ(box_iou({0, 0, 1, 1}, {2, 2, 3, 3}), 0.0f);
  // Dividing here would be 0 / 0 and give NaN, so an empty union has to yield 0 instead.
  EXPECT_EQ(box_iou({0, 0, 0, 1}, {0, 0, 0, 1}), 0.0f);  // no area, no union
}

}  // namespace
}  // namespace quorvel::postprocess
