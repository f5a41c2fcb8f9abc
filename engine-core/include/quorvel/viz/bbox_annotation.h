// One thing to draw on an image, and the builders that turn detection,
// classification and pipeline results into lists of them.
#pragma once

#include <string>
#include <vector>

#include "quorvel/types/pipeline_results.h"
#include "quorvel/types/vision_results.h"

namespace quorvel::viz {

struct BboxAnnotation {
  std::string label;  // chooses the colour and is printed
  BBox bbox;          // normalised to the image's width and height
  float confidence = 0;

  friend bool operator==(const BboxAnnotation&, const BboxAnnotation&) = default;
};

// One annotation per detection, in order.
std::vector<BboxAnnotation> detections_to_annotations(const DetectResult& result);

// The best classification as one whole-image box (0, 0, 1, 1); none when the
// result holds no classification.
std::vector<BboxAnnotation> classifications_to_annotations(const ClassifyResult& result);

// One annotation per pipeline detection, in order: the classification's label
// when there is one, else the detection's; box and confidence of the detection.
std::vector<BboxAnnotation> pipeline_to_annotations(const PipelineResult& result);

}  // namespace quorvel::viz
