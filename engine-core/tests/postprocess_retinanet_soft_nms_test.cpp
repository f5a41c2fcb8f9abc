/*
 * Feeds small [N, 6] tensors of corner box, score and class to the RetinaNet soft-NMS decoder and
 * compares the detections or the exact error text. The cases follow a row through the decoder:
 * settings checks, row checks, candidate filter, per-class score decay, soft score filter, hard
 * suppression across classes, the cap, and normalisation by the input size. Most tests start from
 * one shared settings record and change a copy, so that a single stage decides the result. Scores
 * are compared exactly, which works because the decoder reports the row's own score and not the
 * decayed one.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "postprocess_rows.h"
#include "quorvel/core/postprocess/retinanet_soft_nms.h"

namespace quorvel::postprocess {
namespace {

using testing::error_text;
using testing::RowTensor;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr std::uint32_t kWidth = 200;
constexpr std::uint32_t kHeight = 100;

const std::vector<std::string> kLabels = {"bird", "deer"};
// Baseline for the tests below, valid in every field. Sigma divides the squared IoU in the decay
// exp(-IoU² / sigma), so a smaller sigma punishes overlap harder.
const SoftNmsSettings kSettings{.candidate_threshold = 0.05f,
                                .sigma = 0.5f,
                                .soft_score_threshold = 0.2f,
                                .hard_iou_threshold = 0.5f,
                                .max_detections = 10};

using ClassAndScore = std::pair<std::uint32_t, float>;

// Reduces detections to class and score in their returned order, so one comparison covers
// survival, ranking and the reported confidence while boxes and labels stay out of the way.
std::vector<ClassAndScore> classes_and_scores(const std::vector<Detection>& detections) {
  std::vector<ClassAndScore> summary;
  for (const Detection& detection : detections) summary.emplace_back(detection.label_id, detection.confidence);
  return summary;
}

// The soft threshold applies to the decayed score and the hard one to the IoU of the survivors.
// Passing 1.0 as the hard threshold turns that second suppression off, since no IoU can exceed 1.
SoftNmsSettings with_thresholds(float soft_score_threshold, float hard_iou_threshold) {
  SoftNmsSettings settings = kSettings;
  settings.soft_score_threshold = soft_score_threshold;
  settings.hard_iou_threshold = hard_iou_threshold;
  return settings;
}

TEST(RetinanetSoftNms, NormalisesBoxesByTheInputSize) {
  // Corners are divided by 200 and 100, then clamped to [0, 1]: x from -20 to 300 becomes -0.1 to
  // 1.5 and ends as 0 to 1. Class 4 lies beyond the two labels and gets a generated name instead
  // of failing. The rows are given worst first, so the expected order also proves the sort.
  const RowTensor output(6, {{20, 10, 100, 50, 0.7f, 1}, {-20, 10, 300, 50, 0.9f, 4}});
  const auto detections =
      try_retinanet_soft_nms(output.view(), kLabels, {}, kWidth, kHeight, 0.3f, with_thresholds(0.2f, 1.0f));
  ASSERT_TRUE(detections) << error_text(detections);
  EXPECT_EQ(*detections, (std::vector<Detection>{
                             {.label = "unknown_4",
                              .label_id = 4,
                              .confidence = 0.9f,
                              .bbox = {0.0f, 0.1f, 1.0f, 0.5f},
                              .pixel_bbox = std::nullopt},
                             {.label = "deer",
                              .label_id = 1,
                              .confidence = 0.7f,
                              .bbox = {0.1f, 0.1f, 0.5f, 0.5f},
                              .pixel_bbox = std::nullopt},
                         }));
}

TEST(RetinanetSoftNms, DecaysFiltersAndSuppresses) {
  // Identical boxes decay by exp(-1 / 0.5): 0.8 becomes about 0.108, 0.6 about
  // 0.081, 0.5 about 0.068. Half-overlapping boxes (IoU 0.5) decay by
  // exp(-0.25 / 0.5): 0.8 becomes about 0.485.
  const std::vector<float> box = {0, 0, 100, 100};
  // Covers 5000 of the 10000 pixels of the full box, and their union is the full box, hence an IoU
  // of 0.5.
  const std::vector<float> half = {0, 0, 100, 50};
  // Starts at x = 150, beyond the right edge of the other two boxes, so it neither decays them nor
  // is decayed by them.
  const std::vector<float> apart = {150, 0, 200, 100};
  auto row = [](const std::vector<float>& corners, float score, float class_value) {
    return std::vector<float>{corners[0], corners[1], corners[2], corners[3], score, class_value};
  };
  struct Case {
    const char* name;
    std::vector<std::vector<float>> rows;
    // Confidence threshold, called t in the case names. It is compared with the row's original
    // score: 0.6 decayed to 0.081 still passes t = 0.5, provided the soft threshold let it
    // through.
    float threshold;
    SoftNmsSettings settings;
    // Holds original scores even for decayed rows: a survivor at 0.108 after decay is still
    // reported as 0.8.
    std::vector<ClassAndScore> expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"decayed below the soft threshold", {row(box, 0.9f, 0), row(box, 0.8f, 0)}, 0.3f, with_thresholds(0.2f, 0.5f),
       {{0, 0.9f}}},
      {"survives the soft filter, removed by the hard suppression", {row(box, 0.9f, 0), row(box, 0.8f, 0)}, 0.3f,
       with_thresholds(0.1f, 0.5f), {{0, 0.9f}}},
      {"hard threshold 1 keeps identical boxes", {row(box, 0.9f, 0), row(box, 0.8f, 0)}, 0.3f,
       with_thresholds(0.1f, 1.0f), {{0, 0.9f}, {0, 0.8f}}},
      {"decay just above the soft threshold", {row(box, 0.9f, 0), row(box, 0.8f, 0)}, 0.3f,
       with_thresholds(0.108f, 1.0f), {{0, 0.9f}, {0, 0.8f}}},
      {"decay just below the soft threshold", {row(box, 0.9f, 0), row(box, 0.8f, 0)}, 0.3f,
       with_thresholds(0.109f, 1.0f), {{0, 0.9f}}},
      {"decay by the squared IoU, kept", {row(box, 0.9f, 0), row(half, 0.8f, 0)}, 0.3f, with_thresholds(0.48f, 1.0f),
       {{0, 0.9f}, {0, 0.8f}}},
      {"decay by the squared IoU, dropped", {row(box, 0.9f, 0), row(half, 0.8f, 0)}, 0.3f,
       with_thresholds(0.49f, 1.0f), {{0, 0.9f}}},
      {"other classes are not decayed", {row(box, 0.9f, 0), row(box, 0.8f, 1)}, 0.3f, with_thresholds(0.79f, 1.0f),
       {{0, 0.9f}, {1, 0.8f}}},
      {"hard suppression ignores classes", {row(box, 0.9f, 0), row(box, 0.8f, 1)}, 0.3f, with_thresholds(0.79f, 0.5f),
       {{0, 0.9f}}},
      {"decayed below t but scored at or above it", {row(box, 0.9f, 0), row(box, 0.6f, 0)}, 0.5f,
       with_thresholds(0.05f, 1.0f), {{0, 0.9f}, {0, 0.6f}}},
      {"row score below t", {row(box, 0.9f, 0), row(apart, 0.4f, 0)}, 0.5f, with_thresholds(0.05f, 1.0f),
       {{0, 0.9f}}},
      {"a score equal to the candidate threshold is no candidate", {row(box, 0.05f, 0), row(apart, 0.06f, 1)}, 0.0f,
       with_thresholds(0.0f, 1.0f), {{1, 0.06f}}},
      // The better candidate moves forward first and decays the other; the
      // reverse would leave 0.9 × 0.135 ≈ 0.12 above the soft threshold.
      {"best candidate decays the rest", {row(box, 0.5f, 0), row(box, 0.9f, 0)}, 0.3f, with_thresholds(0.1f, 1.0f),
       {{0, 0.9f}}},
      {"equal scores keep row order", {row(apart, 0.7f, 1), row(box, 0.7f, 0)}, 0.3f, with_thresholds(0.1f, 1.0f),
       {{1, 0.7f}, {0, 0.7f}}},
  };
  // clang-format on
  for (const Case& test_case : cases) {
    const RowTensor output(6, test_case.rows);
    const auto detections =
        try_retinanet_soft_nms(output.view(), kLabels, {}, kWidth, kHeight, test_case.threshold, test_case.settings);
    ASSERT_TRUE(detections) << test_case.name << ": " << error_text(detections);
    EXPECT_EQ(classes_and_scores(*detections), test_case.expected) << test_case.name;
  }
}

TEST(RetinanetSoftNms, CapsAtTheManifestMaximumUnlessTheRequestIsSmaller) {
  // The boxes are 10 pixels wide with gaps of 10 between them, so nothing decays or is suppressed
  // and the cap alone decides. The best row sits in the middle, so cutting before sorting would
  // keep the wrong rows.
  const RowTensor output(6, {{0, 0, 10, 10, 0.7f, 0}, {20, 0, 30, 10, 0.9f, 0}, {40, 0, 50, 10, 0.8f, 0}});
  SoftNmsSettings settings = kSettings;
  settings.max_detections = 2;
  struct Case {
    std::optional<std::uint32_t> requested;
    std::vector<ClassAndScore> expected;
  };
  // The smaller of the two caps wins: a request for 5 still yields 2, and a request for 1 yields
  // 1. A requested 0 is valid and gives an empty result, whereas 0 in the settings is rejected as
  // an error.
  for (const Case& test_case : std::vector<Case>{
           {std::nullopt, {{0, 0.9f}, {0, 0.8f}}}, {5, {{0, 0.9f}, {0, 0.8f}}}, {1, {{0, 0.9f}}}, {0, {}}}) {
    const auto detections = try_retinanet_soft_nms(output.view(), kLabels, {.max_detections = test_case.requested},
                                                   kWidth, kHeight, 0.3f, settings);
    EXPECT_EQ(classes_and_scores(*detections), test_case.expected);
  }
}

TEST(RetinanetSoftNms, DegenerateNormalisedBoxesFailOnlyWithinTheCap) {
  // The second box starts at the input's right edge: empty once normalised.
  const RowTensor output(6, {{0, 0, 100, 50, 0.9f, 0}, {200, 0, 250, 50, 0.8f, 0}});
  // The boxes do not overlap, so both rows reach the cap with their scores intact.
  SoftNmsSettings settings = with_thresholds(0.1f, 1.0f);
  settings.max_detections = 1;
  // With room for one detection the 0.8 row is cut before its box is normalised, so its bad box
  // goes unnoticed.
  EXPECT_EQ(classes_and_scores(*try_retinanet_soft_nms(output.view(), kLabels, {}, kWidth, kHeight, 0.3f, settings)),
            (std::vector<ClassAndScore>{{0, 0.9f}}));
  // Now the second row is kept and normalised: x from 200 to 250 becomes 1 to 1.25, is clamped to
  // 1 to 1, and the whole call fails.
  settings.max_detections = 2;
  EXPECT_EQ(error_text(try_retinanet_soft_nms(output.view(), kLabels, {}, kWidth, kHeight, 0.3f, settings)),
            "ONNX Runtime error: retinanet_soft_nms output contains degenerate normalized boxes");
}

TEST(RetinanetSoftNms, RejectsSettingsBeforeReadingRows) {
  // The NaN score makes any reading of the rows fail with its own message, so every other message
  // proves that the check ran before the rows were touched.
  const RowTensor bad_row(6, {{0, 0, 10, 10, kNaN, 0}});
  // Applies the edit to a copy of the baseline, so cases cannot affect each other. The parameter
  // is generic because each lambda has its own type.
  auto changed = [](auto change) {
    SoftNmsSettings settings = kSettings;
    change(settings);
    return settings;
  };
  // Several cases carry two faults at once to pin which check comes first: the request threshold,
  // the input dimensions and the candidate threshold each win over sigma, the soft threshold over
  // the hard one, and sigma over max_detections. The last case has valid settings and finally
  // reaches the NaN row.
  struct Case {
    std::uint32_t width;
    std::optional<float> threshold;
    SoftNmsSettings settings;
    const char* message;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {kWidth, 1.5f, changed([](SoftNmsSettings& s) { s.sigma = 0; }),
       "confidence threshold must be finite and in [0.0, 1.0], got 1.5"},
      {0, std::nullopt, changed([](SoftNmsSettings& s) { s.sigma = 0; }),
       "retinanet_soft_nms requires non-zero input dimensions, got 0x100"},
      {kWidth, std::nullopt, changed([](SoftNmsSettings& s) { s.candidate_threshold = 1.5f; s.sigma = 0; }),
       "retinanet_soft_nms candidate_threshold must be finite and in [0.0, 1.0], got 1.5"},
      {kWidth, std::nullopt,
       changed([](SoftNmsSettings& s) { s.soft_score_threshold = kNaN; s.hard_iou_threshold = 2; }),
       "retinanet_soft_nms soft_score_threshold must be finite and in [0.0, 1.0], got NaN"},
      {kWidth, std::nullopt, changed([](SoftNmsSettings& s) { s.hard_iou_threshold = -0.1f; }),
       "retinanet_soft_nms hard_iou_threshold must be finite and in [0.0, 1.0], got -0.1"},
      {kWidth, std::nullopt, changed([](SoftNmsSettings& s) { s.sigma = 0; s.max_detections = 0; }),
       "retinanet_soft_nms sigma must be finite and > 0, got 0"},
      {kWidth, std::nullopt, changed([](SoftNmsSettings& s) { s.sigma = kInf; }),
       "retinanet_soft_nms sigma must be finite and > 0, got inf"},
      {kWidth, std::nullopt, changed([](SoftNmsSettings& s) { s.max_detections = 0; }),
       "retinanet_soft_nms manifest max_detections must be >= 1"},
      {kWidth, std::nullopt, kSettings, "retinanet_soft_nms output contains non-finite values"},
  };
  // clang-format on
  for (const Case& test_case : cases) {
    EXPECT_EQ(error_text(try_retinanet_soft_nms(bad_row.view(), kLabels, {.threshold = test_case.threshold},
                                                test_case.width, kHeight, 0.3f, test_case.settings)),
              std::string("ONNX Runtime error: ") + test_case.message);
  }
  const std::vector<float> none;
  // The column count is checked even when there are no rows, so a wrong model output shape is
  // reported for an empty result too.
  EXPECT_EQ(error_text(try_retinanet_soft_nms(TensorView2d::contiguous(none, {0, 5}), kLabels, {}, kWidth, kHeight,
                                              0.3f, kSettings)),
            "ONNX Runtime error: retinanet_soft_nms expects exactly [N, 6], got 5 columns");
}

TEST(RetinanetSoftNms, ChecksCandidateRowsFurtherThanOthers) {
  struct Case {
    std::vector<float> row;
    const char* message;  // nullptr: accepted
  };
  // The score range is checked before the candidate filter, which is why -0.5 fails although it is
  // far below 0.05. Class and box checks follow the filter, so the same faults that fail at score
  // 0.9 are accepted at 0.01.
  const std::vector<Case> cases = {
      {{0, 0, 10, 10, 1.5f, 0}, "retinanet_soft_nms output contains scores outside [0.0, 1.0]"},
      {{0, 0, 10, 10, -0.5f, 0}, "retinanet_soft_nms output contains scores outside [0.0, 1.0]"},
      {{0, 0, 10, 10, 0.9f, 1.5f}, "retinanet_soft_nms class_id must be a non-negative integer, got 1.5"},
      {{0, 0, 10, 10, 0.9f, -1}, "retinanet_soft_nms class_id must be a non-negative integer, got -1"},
      {{10, 0, 10, 10, 0.9f, 0}, "retinanet_soft_nms output contains degenerate boxes"},
      {{0, 10, 10, 5, 0.9f, 0}, "retinanet_soft_nms output contains degenerate boxes"},
      // Below the candidate threshold only finiteness and the score range count.
      {{0, 0, 10, 10, 0.01f, 1.5f}, nullptr},
      {{10, 0, 10, 10, 0.01f, -1}, nullptr},
  };
  for (const Case& test_case : cases) {
    const RowTensor output(6, {test_case.row});
    const auto detections = try_retinanet_soft_nms(output.view(), kLabels, {}, kWidth, kHeight, 0.3f, kSettings);
    if (test_case.message == nullptr) {
      EXPECT_TRUE(detections) << error_text(detections);
    } else {
      EXPECT_EQ(error_text(detections), std::string("ONNX Runtime error: ") + test_case.message);
    }
  }
}

}  // namespace
}  // namespace quorvel::postprocess
