#include "quorvel/export/kovabin.h"

#include "quorvel/export/json_value.h"
#include "quorvel/types/ascii_case.h"

namespace quorvel::exporting {
namespace {

JsonValue detection_object(const ExportedDetection& detection) {
  const BBox& box = detection.bbox;
  return JsonValue::object({
      {"bbox", JsonValue::array({JsonValue::number(box.x_min), JsonValue::number(box.y_min),
                                 JsonValue::number(box.x_max - box.x_min), JsonValue::number(box.y_max - box.y_min)})},
      {"category", JsonValue::text(std::string(kovabin_category(detection.label)))},
      {"conf", JsonValue::number(detection.confidence)},
  });
}

// The largest confidence, never below 0.0; NaN confidences are passed over.
float max_detection_conf(const ExportEntry& entry) {
  float highest = 0.0f;
  for (std::size_t index = 0; index < entry.detection_count(); ++index) {
    const float confidence = entry.detection(index).confidence;
    if (confidence > highest) highest = confidence;
  }
  return highest;
}

// The image's object, its detections made only as they are written.
JsonValue image_object(const ExportEntry& entry) {
  return JsonValue::moved_object({
      {"detections",
       JsonValue::generated_array(entry.detection_count(),
                                  [&entry](std::size_t index) { return detection_object(entry.detection(index)); })},
      {"file", JsonValue::text(entry.path())},
      {"max_detection_conf", JsonValue::number(max_detection_conf(entry))},
  });
}

}  // namespace

std::string_view kovabin_category(std::string_view label) {
  // Full Unicode lower-casing maps to pure ASCII only from A-Z and the Kelvin
  // sign (to "k", in none of these words), so ASCII lowering decides exactly.
  const std::string lowered = ascii_lowercase(label);
  if (lowered == "human" || lowered == "person") return "2";
  if (lowered == "car" || lowered == "vehicle") return "3";
  return "1";
}

Result<void> to_kovabin(std::span<const ExportEntry> entries, std::string_view detector, std::string& sink) {
  const JsonValue document = JsonValue::moved_object({
      {"detection_categories",
       JsonValue::object(
           {{"1", JsonValue::text("animal")}, {"2", JsonValue::text("person")}, {"3", JsonValue::text("vehicle")}})},
      {"images",
       JsonValue::generated_array(entries.size(), [&](std::size_t index) { return image_object(entries[index]); })},
      {"info", JsonValue::object(
                   {{"detector", JsonValue::text(std::string(detector))}, {"format_version", JsonValue::text("1.5")}})},
  });
  return document.write(sink);
}

}  // namespace quorvel::exporting
