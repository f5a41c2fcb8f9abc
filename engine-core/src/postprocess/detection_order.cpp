/*
 * Puts detections in order of confidence, best first, and trims the list to an optional maximum.
 */
#include "quorvel/core/postprocess/detection_order.h"

#include "quorvel/core/postprocess/best_first_order.h"

namespace quorvel::postprocess {

void sort_by_confidence(std::vector<Detection>& detections) {
  sort_best_first(detections, [](const Detection& detection) { return detection.confidence; });
}

void sort_desc_and_cap(std::vector<Detection>& detections, std::optional<std::uint32_t> max_detections) {
  sort_by_confidence(detections);
  // The cap must follow the sort because it drops the tail: 0.2, 0.9 capped to 1 would otherwise
  // keep 0.2.
  apply_max_detections(detections, max_detections);
}

void apply_max_detections(std::vector<Detection>& detections, std::optional<std::uint32_t> max_detections) {
  if (max_detections && *max_detections < detections.size()) detections.resize(*max_detections);
}

}  // namespace quorvel::postprocess
