/*
 * Gives the exporters one view of results of different types, by visiting the stored pointer and
 * converting detections on request.
 */
#include "quorvel/export/export_entry.h"

namespace quorvel::exporting {
namespace {

ExportedDetection exported(const Detection& detection) {
  return {detection.label, detection.label_id, detection.confidence, detection.bbox};
}

ExportedDetection exported(const PipelineDetection& pipeline_detection) {
  ExportedDetection detection = exported(pipeline_detection.detection);
  // A classification replaces label, id and confidence together so that they stay consistent; the
  // box remains the detector's.
  if (const auto& classification = pipeline_detection.classification) {
    detection.label = classification->label;
    detection.label_id = classification->label_id;
    detection.confidence = classification->confidence;
  }
  return detection;
}

}  // namespace

ImageSize ExportEntry::image_size() const {
  return std::visit([](const auto* result) { return result->image_size; }, result_);
}

std::size_t ExportEntry::detection_count() const {
  return std::visit([](const auto* result) { return result->detections.size(); }, result_);
}

ExportedDetection ExportEntry::detection(std::size_t index) const {
  // The index is not checked, so it must be below detection_count(), and the result pointed to
  // must outlive this entry.
  return std::visit([index](const auto* result) { return exported(result->detections[index]); }, result_);
}

}  // namespace quorvel::exporting
