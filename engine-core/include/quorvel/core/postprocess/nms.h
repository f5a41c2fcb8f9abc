// Greedy non-maximum suppression and the box overlap it measures.
#pragma once

#include <vector>

#include "quorvel/types/vision_results.h"

namespace quorvel::postprocess {

// Intersection over union of two corner boxes; 0 when the union is not positive.
float box_iou(const BBox& first, const BBox& second);

// Class-aware greedy suppression on the normalised boxes: in best-first order,
// a detection is dropped when its IoU with a kept detection of the same class
// is >= `iou_threshold`. Returns the kept detections best first.
std::vector<Detection> nms(std::vector<Detection> detections, float iou_threshold);

}  // namespace quorvel::postprocess
