/*
 * Converts the three kinds of model result into the one annotation form, a label, a box and a
 * confidence. Entries keep their order.
 */
#include "quorvel/viz/bbox_annotation.h"

namespace quorvel::viz {

std::vector<BboxAnnotation> detections_to_annotations(const DetectResult& result) {
  std::vector<BboxAnnotation> annotations;
  annotations.reserve(result.detections.size());
  for (const Detection& detection : result.detections) {
    annotations.push_back({detection.label, detection.bbox, detection.confidence});
  }
  return annotations;
}

std::vector<BboxAnnotation> classifications_to_annotations(const ClassifyResult& result) {
  if (result.classifications.empty()) return {};
  // The first entry is taken without comparing confidences, so the result must already be ordered
  // best first. Its box covers the whole image in normalised corners.
  const Classification& best = result.classifications.front();
  return {{best.label, BBox{0, 0, 1, 1}, best.confidence}};
}

std::vector<BboxAnnotation> pipeline_to_annotations(const PipelineResult& result) {
  std::vector<BboxAnnotation> annotations;
  annotations.reserve(result.detections.size());
  for (const PipelineDetection& item : result.detections) {
    // The classifier replaces only the label; the confidence stays the detector's, so thresholds
    // apply to the detection.
    const std::string& label = item.classification ? item.classification->label : item.detection.label;
    annotations.push_back({label, item.detection.bbox, item.detection.confidence});
  }
  return annotations;
}

}  // namespace quorvel::viz
