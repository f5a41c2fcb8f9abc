// Counts and confidence statistics of a batch of detection results, overall
// and per label.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/types/vision_results.h"

namespace quorvel::stats {

struct CategoryStats {
  std::uint64_t count = 0;  // detections with this label and a non-NaN confidence
  float confidence_mean = 0;
  float confidence_min = 0;
  float confidence_max = 0;

  friend bool operator==(const CategoryStats&, const CategoryStats&) = default;
};

struct DetectionSummary {
  // One entry per label with at least one non-NaN confidence, in the order
  // the labels were first met; labels compare as exact texts.
  std::vector<std::pair<std::string, CategoryStats>> per_category;
  std::uint64_t total_images = 0;
  std::uint64_t images_with_detections = 0;  // NaN confidences count here
  std::uint64_t empty_images = 0;
  std::uint64_t total_detections = 0;  // and here
  // Over the non-NaN confidences; 0.0 when there is none.
  float confidence_min = 0;
  float confidence_max = 0;
  float confidence_mean = 0;

  friend bool operator==(const DetectionSummary&, const DetectionSummary&) = default;
};

// NaN confidences are left out of every statistic; infinities take part.
// Means are sums in double precision divided in double, rounded to float.
DetectionSummary summarize_detections(std::span<const DetectResult> results);

}  // namespace quorvel::stats
