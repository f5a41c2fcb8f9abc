/*
 * Checks two layers of ordering: a permutation of indices that puts the highest float key first,
 * and in-place sorting and capping of detections. The permutation tests use fixed tables for ties
 * and NaN, then compare longer lists with std::stable_sort. The detection tests label each record
 * with its starting position, so the remaining labels show both what was kept and in which order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "quorvel/core/postprocess/best_first_order.h"
#include "quorvel/core/postprocess/detection_order.h"

namespace quorvel::postprocess {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct OrderCase {
  const char* name;
  std::vector<float> keys;
  std::vector<std::size_t> expected;
};

TEST(BestFirstOrder, SortsStablyDescendingWithNaNAsEqualToEverything) {
  // A NaN splits the keys into stretches that are sorted separately: in {0.2, 0.8, NaN, 0.1, 0.6,
  // 0.6} indices 0 and 1 swap, 2 stays put, and 3, 4, 5 become 4, 5, 3.
  const std::vector<OrderCase> cases = {
      {"empty", {}, {}},
      {"descending with ties in original order", {0.5f, 0.9f, 0.5f, 0.7f}, {1, 3, 0, 2}},
      {"negative and positive zero are equal", {-0.0f, 0.0f, -0.0f}, {0, 1, 2}},
      {"nothing moves past a NaN", {0.5f, kNaN, 0.9f}, {0, 1, 2}},
      {"stretches around NaN sort apart", {0.2f, 0.8f, kNaN, 0.1f, 0.6f, 0.6f}, {1, 0, 2, 4, 5, 3}},
      {"NaN first stays first", {kNaN, 0.1f, 0.3f}, {0, 2, 1}},
      {"only NaN", {kNaN, kNaN}, {0, 1}},
  };
  for (const OrderCase& test_case : cases) {
    EXPECT_EQ(best_first_permutation(test_case.keys), test_case.expected) << test_case.name;
  }
}

TEST(BestFirstOrder, MatchesAStableSortOnLongListsWithoutNaN) {
  // Odd lengths exercise the unequal last runs of the merge.
  for (std::size_t length : {2u, 3u, 17u, 64u, 101u}) {
    std::vector<float> keys(length);
    // As 37 % 11 is 4, the keys run 0, 4, 8, 1, 5 and repeat after 11 entries, so lengths from 17
    // up contain ties that reveal an unstable sort.
    for (std::size_t index = 0; index < length; ++index) keys[index] = static_cast<float>((index * 37) % 11);
    std::vector<std::size_t> expected(length);
    std::iota(expected.begin(), expected.end(), std::size_t{0});
    // NaN must stay out of these keys, because this comparison would then not be the strict weak
    // ordering that std::stable_sort requires.
    std::stable_sort(expected.begin(), expected.end(),
                     [&](std::size_t left, std::size_t right) { return keys[left] > keys[right]; });
    EXPECT_EQ(best_first_permutation(keys), expected) << "length " << length;
  }
}

std::vector<Detection> detections_with_confidences(const std::vector<float>& confidences) {
  std::vector<Detection> detections;
  for (std::size_t index = 0; index < confidences.size(); ++index) {
    Detection detection;
    detection.label = "d" + std::to_string(index);
    detection.confidence = confidences[index];
    detections.push_back(detection);
  }
  return detections;
}

std::vector<std::string> labels_of(const std::vector<Detection>& detections) {
  std::vector<std::string> labels;
  for (const Detection& detection : detections) labels.push_back(detection.label);
  return labels;
}

TEST(DetectionOrder, SortsThenCaps) {
  struct CapCase {
    std::optional<std::uint32_t> max_detections;
    std::vector<std::string> expected;
  };
  // A missing cap and a cap above the three detections both keep everything, while 0 is a real cap
  // that empties the list.
  const std::vector<CapCase> cases = {
      {std::nullopt, {"d1", "d0", "d2"}},
      {2, {"d1", "d0"}},
      {10, {"d1", "d0", "d2"}},
      {0, {}},
  };
  for (const CapCase& test_case : cases) {
    auto detections = detections_with_confidences({0.5f, 0.9f, 0.1f});
    sort_desc_and_cap(detections, test_case.max_detections);
    EXPECT_EQ(labels_of(detections), test_case.expected);
  }
}

TEST(DetectionOrder, ApplyMaxDetectionsCapsWithoutSorting) {
  auto detections = detections_with_confidences({0.1f, 0.9f, 0.5f});
  apply_max_detections(detections, 2);
  EXPECT_EQ(labels_of(detections), (std::vector<std::string>{"d0", "d1"}));
  apply_max_detections(detections, std::nullopt);
  EXPECT_EQ(labels_of(detections), (std::vector<std::string>{"d0", "d1"}));
}

}  // namespace
}  // namespace quorvel::postprocess
