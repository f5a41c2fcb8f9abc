/*
 * Checks summarize_detections, which reduces a list of detection results to image counts, overall
 * confidence figures and the same figures per label. Most tests compare the whole summary at once,
 * so a change in any compared field shows up. The recurring rule is that NaN confidences count as
 * detections but stay out of the statistics, while infinities take part.
 */
#include "quorvel/stats/detection_summary.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "export_fixtures.h"

namespace quorvel::stats {
namespace {

using testing::detect_result;
using testing::detection;
using testing::kNaN;

TEST(DetectionSummaryTest, EmptyBatchIsAllZeros) { EXPECT_EQ(summarize_detections({}), DetectionSummary{}); }

// All three confidences are NaN, so total_detections is 3 while the minimum, maximum and mean fall
// back to zero and no label gets an entry. An image holding only NaN detections still counts as
// one with detections.
TEST(DetectionSummaryTest, CountsImagesAndDetectionsNaNIncluded) {
  const std::vector<DetectResult> results = {
      detect_result(4, 4, {detection("deer", 0, kNaN)}),
      detect_result(4, 4, {}),
      detect_result(4, 4, {detection("deer", 0, kNaN), detection("fox", 1, kNaN)}),
  };
  const DetectionSummary expected{.per_category = {},
                                  .total_images = 3,
                                  .images_with_detections = 2,
                                  .empty_images = 1,
                                  .total_detections = 3,
                                  .confidence_min = 0.0f,
                                  .confidence_max = 0.0f,
                                  .confidence_mean = 0.0f};
  EXPECT_EQ(summarize_detections(results), expected);
}

// Labels are told apart by exact text, so cat and Cat stay separate although they share id 0. The
// NaN cat is missing from its label's count of 3 but is part of the total of 6.
TEST(DetectionSummaryTest, StatisticsOverallAndPerLabelInFirstSeenOrder) {
  const std::vector<DetectResult> results = {
      detect_result(4, 4, {detection("cat", 0, 0.2f), detection("Cat", 0, 0.7f), detection("cat", 0, kNaN)}),
      detect_result(4, 4, {detection("cat", 0, 0.4f), detection("cat", 0, 0.9f), detection("bird", 2, -1.0f)}),
  };
  // Means of the single-precision values summed in double: (0.2f + 0.4f + 0.9f) / 3 rounds to 0.5f.
  const double cat_sum = double{0.2f} + double{0.4f} + double{0.9f};
  // The overall sum is 1.5 + 0.7 - 1.0 = 1.2 and is divided by the 5 usable confidences, not by
  // all 6, giving about 0.24.
  const double overall_sum = cat_sum + double{0.7f} + -1.0;
  const DetectionSummary expected{
      .per_category = {{"cat", {3, static_cast<float>(cat_sum / 3), 0.2f, 0.9f}},
                       {"Cat", {1, 0.7f, 0.7f, 0.7f}},
                       {"bird", {1, -1.0f, -1.0f, -1.0f}}},
      .total_images = 2,
      .images_with_detections = 2,
      .empty_images = 0,
      .total_detections = 6,
      .confidence_min = -1.0f,
      .confidence_max = 0.9f,
      .confidence_mean = static_cast<float>(overall_sum / 5),
  };
  const DetectionSummary summary = summarize_detections(results);
  EXPECT_EQ(summary, expected);
  // Pins the mean to a literal, since the expected value above is derived with the same
  // arithmetic.
  EXPECT_EQ(summary.per_category[0].second.confidence_mean, 0.5f);
}

// One infinite value makes both the maximum and the mean infinite, while the minimum remains the
// finite 0.5.
TEST(DetectionSummaryTest, InfiniteConfidencesTakePart) {
  const std::vector<DetectResult> results = {
      detect_result(4, 4, {detection("x", 0, testing::kInfinity), detection("x", 0, 0.5f)}),
  };
  const DetectionSummary summary = summarize_detections(results);
  EXPECT_EQ(summary.confidence_max, testing::kInfinity);
  EXPECT_EQ(summary.confidence_min, 0.5f);
  EXPECT_EQ(summary.confidence_mean, testing::kInfinity);
  EXPECT_EQ(summary.per_category.at(0).second.confidence_mean, testing::kInfinity);
}

}  // namespace
}  // namespace quorvel::stats
