// Ordering and capping of decoded detection lists.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "quorvel/types/vision_results.h"

namespace quorvel::postprocess {

// Sorts best first by confidence (see best_first_order.h).
void sort_by_confidence(std::vector<Detection>& detections);

// Sorts by confidence, then keeps the first `max_detections` when given.
void sort_desc_and_cap(std::vector<Detection>& detections, std::optional<std::uint32_t> max_detections);

// Keeps the first `max_detections` when given, without sorting.
void apply_max_detections(std::vector<Detection>& detections, std::optional<std::uint32_t> max_detections);

}  // namespace quorvel::postprocess
