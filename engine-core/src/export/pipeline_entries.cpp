/*
 * Flattens a pipeline's result into a plain detection result: one output for each input detection,
 * in the same order, where a classification, if there is one, replaces the detection's own label,
 * label id and confidence.
 */
#include "quorvel/export/pipeline_entries.h"

namespace quorvel::exporting {

DetectResult pipeline_result_to_detect_result(const PipelineResult& result) {
  DetectResult flattened{
      .detections = {}, .image_size = result.image_size, .processing_time_ms = result.processing_time_ms};
  flattened.detections.reserve(result.detections.size());
  for (const PipelineDetection& pipeline_detection : result.detections) {
    Detection detection = pipeline_detection.detection;
    // Cleared whether or not the detection was classified.
    detection.pixel_bbox.reset();
    if (const auto& classification = pipeline_detection.classification) {
      detection.label = classification->label;
      detection.label_id = classification->label_id;
      detection.confidence = classification->confidence;
    }
    flattened.detections.push_back(std::move(detection));
  }
  return flattened;
}

}  // namespace quorvel::exporting
