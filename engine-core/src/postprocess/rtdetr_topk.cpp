/*
 * Decodes rows of normalized centre box, score and class, without any overlap suppression. Each
 * row is checked for finite values and a score in [0, 1], even if it falls below the threshold;
 * box and class are checked only for rows that pass it. The detections are then sorted and cut to
 * the smaller of the limits given.
 */
#include "quorvel/core/postprocess/rtdetr_topk.h"

#include <algorithm>
#include <string>

#include "postprocess/decoder_rows.h"
#include "quorvel/core/postprocess/confidence_threshold.h"
#include "quorvel/core/postprocess/detection_order.h"
#include "quorvel/types/float_text.h"

namespace quorvel::postprocess {
namespace {

constexpr std::size_t kScoreColumn = 4;
constexpr std::size_t kClassColumn = 5;

float clamp_unit(float value) { return std::clamp(value, 0.0f, 1.0f); }

// The smaller of the two caps when both are given, whichever is given otherwise.
std::optional<std::size_t> combined_cap(std::optional<std::size_t> topk, std::optional<std::uint32_t> max_detections) {
  // The template argument is spelled out because the two limits have different integer types.
  if (topk && max_detections) return std::min<std::size_t>(*topk, *max_detections);
  if (max_detections) return *max_detections;
  // With neither limit given this is empty, and the caller leaves the list uncut.
  return topk;
}

}  // namespace

Result<std::vector<Detection>> try_rtdetr_topk_with_limit(const TensorView2d& output,
                                                          std::span<const std::string> labels,
                                                          const DetectOverrides& overrides,
                                                          std::optional<std::size_t> topk, float default_threshold) {
  QUORVEL_TRY(const float threshold, resolve_confidence_threshold(overrides.threshold, default_threshold));
  if (output.size(1) != 6) {
    return QuorvelEngineError::ort("rtdetr_topk expects exactly [N, 6], got " + std::to_string(output.size(1)) +
                                   " columns");
  }

  std::vector<Detection> detections;
  for (std::size_t row = 0; row < output.size(0); ++row) {
    if (!row_is_finite(output, row)) return QuorvelEngineError::ort("rtdetr_topk output contains non-finite values");
    const float score = output.at({row, kScoreColumn});
    if (!in_unit_interval(score)) {
      return QuorvelEngineError::ort("rtdetr_topk output contains scores outside [0.0, 1.0]");
    }
    // A score equal to the threshold is kept.
    if (score < threshold) continue;

    // Clamped first, then checked: empty boxes and boxes wholly outside [0, 1] end here.
    const BBox corners = box_from_centre(output, row);
    // A box reaching over the border is trimmed: x corners 0.85 and 1.05 become 0.85 and 1.
    const BBox bbox{clamp_unit(corners.x_min), clamp_unit(corners.y_min), clamp_unit(corners.x_max),
                    clamp_unit(corners.y_max)};
    if (bbox.x_max <= bbox.x_min || bbox.y_max <= bbox.y_min) {
      return QuorvelEngineError::ort("rtdetr_topk output contains degenerate normalized boxes");
    }
    // The sign and whole-number checks come before class_value_to_id, which makes the value an
    // unsigned id.
    const float class_value = output.at({row, kClassColumn});
    if (class_value < 0.0f) {
      return QuorvelEngineError::ort("rtdetr_topk class_id must be non-negative, got " + display_float(class_value));
    }
    if (!is_whole_number(class_value)) {
      return QuorvelEngineError::ort("rtdetr_topk class_id must be an integer, got " + display_float(class_value));
    }
    detections.push_back(labelled_detection(labels, class_value_to_id(class_value), score, bbox, std::nullopt));
  }

  // The sort has to come before the cut, since resize drops entries from the end.
  sort_by_confidence(detections);
  // The limit is applied only when it is smaller than the list, so resize never adds empty
  // detections. A limit of 0 yields an empty result.
  if (const auto cap = combined_cap(topk, overrides.max_detections); cap && *cap < detections.size()) {
    detections.resize(*cap);
  }
  return detections;
}

}  // namespace quorvel::postprocess
