/*
 * Condenses detection results into image counts and confidence statistics, overall and per label.
 * A single pass feeds each usable confidence to the overall accumulator and to that of its label,
 * and the summary is filled from them afterwards.
 */
#include "quorvel/stats/detection_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace quorvel::stats {
namespace {

// Keeps running figures, not the values themselves. The sum is a double so that long runs of
// floats lose little precision.
class ConfidenceAccumulator {
 public:
  void add(float confidence) {
    ++count_;
    sum_ += static_cast<double>(confidence);
    min_ = std::min(min_, confidence);
    max_ = std::max(max_, confidence);
  }

  std::uint64_t count() const { return count_; }
  // Each 0.0 while nothing was added.
  float min() const { return count_ == 0 ? 0.0f : min_; }
  float max() const { return count_ == 0 ? 0.0f : max_; }
  float mean() const { return count_ == 0 ? 0.0f : static_cast<float>(sum_ / static_cast<double>(count_)); }

 private:
  std::uint64_t count_ = 0;
  double sum_ = 0.0;
  // Starting from the infinities lets the first value replace both limits.
  float min_ = std::numeric_limits<float>::infinity();
  float max_ = -std::numeric_limits<float>::infinity();
};

}  // namespace

DetectionSummary summarize_detections(std::span<const DetectResult> results) {
  DetectionSummary summary;
  ConfidenceAccumulator overall;
  std::vector<std::pair<std::string, ConfidenceAccumulator>> per_label;  // first-seen order
  std::unordered_map<std::string_view, std::size_t> label_index;         // views of the results' labels
  for (const DetectResult& result : results) {
    summary.total_detections += result.detections.size();
    if (!result.detections.empty()) ++summary.images_with_detections;
    for (const Detection& detection : result.detections) {
      // Such detections still count in total_detections, so the category counts can add up to less
      // than the total, and a label with no other confidences gets no category.
      if (std::isnan(detection.confidence)) continue;
      overall.add(detection.confidence);
      // For a new label the stored index is the position that emplace_back fills next; for a known
      // one the earlier index is kept.
      auto [found, inserted] = label_index.try_emplace(detection.label, per_label.size());
      if (inserted) per_label.emplace_back(detection.label, ConfidenceAccumulator{});
      per_label[found->second].second.add(detection.confidence);
    }
  }
  summary.total_images = results.size();
  summary.empty_images = summary.total_images - summary.images_with_detections;
  summary.confidence_min = overall.min();
  summary.confidence_max = overall.max();
  summary.confidence_mean = overall.mean();
  for (const auto& [label, accumulator] : per_label) {
    summary.per_category.emplace_back(
        label, CategoryStats{accumulator.count(), accumulator.mean(), accumulator.min(), accumulator.max()});
  }
  return summary;
}

}  // namespace quorvel::stats
