/*
 * Greedy suppression within each label. Detections are visited in the order sort_by_confidence
 * leaves them, and one is dropped if its IoU with an already kept box of the same label reaches
 * the threshold. A dropped box suppresses nothing itself.
 */
#include "quorvel/core/postprocess/nms.h"

#include <algorithm>

#include "quorvel/core/postprocess/detection_order.h"

namespace quorvel::postprocess {
namespace {

float box_area(const BBox& box) {
  // Each side is floored at zero separately, since two negative sides would multiply to a positive
  // area.
  return std::max(box.x_max - box.x_min, 0.0f) * std::max(box.y_max - box.y_min, 0.0f);
}

bool suppressed_by_any(const Detection& candidate, const std::vector<Detection>& kept, float iou_threshold) {
  return std::any_of(kept.begin(), kept.end(), [&](const Detection& kept_detection) {
    return kept_detection.label_id == candidate.label_id &&
           box_iou(kept_detection.bbox, candidate.bbox) >= iou_threshold;
  });
}

}  // namespace

float box_iou(const BBox& first, const BBox& second) {
  const float overlap_width = std::min(first.x_max, second.x_max) - std::max(first.x_min, second.x_min);
  const float overlap_height = std::min(first.y_max, second.y_max) - std::max(first.y_min, second.y_min);
  const float intersection = std::max(overlap_width, 0.0f) * std::max(overlap_height, 0.0f);
  // Two 2×2 boxes shifted by 1 along x share an area of 2, so the union is 4 + 4 - 2 = 6 and the
  // IoU is 1/3.
  const float union_area = (box_area(first) + box_area(second)) - intersection;
  if (union_area <= 0.0f) return 0.0f;
  return intersection / union_area;
}

std::vector<Detection> nms(std::vector<Detection> detections, float iou_threshold) {
  sort_by_confidence(detections);
  std::vector<Detection> kept;
  for (Detection& candidate : detections) {
    if (!suppressed_by_any(candidate, kept, iou_threshold)) kept.push_back(std::move(candidate));
  }
  return kept;
}

}  // namespace quorvel::postprocess
