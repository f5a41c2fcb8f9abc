#include "quorvel/export/kovabin.h"

#include "quorvel/export/json_value.h"
#include "quorvel/types/ascii_case.h"
#include "quorvel/types/checked_blocks.h"

namespace quorvel::exporting {
namespace {

JsonValue detection_object(const Detection& detection) {
  const BBox& box = detection.bbox;
  return JsonValue::object({
      {"bbox", JsonValue::array({JsonValue::number(box.x_min), JsonValue::number(box.y_min),
                                 JsonValue::number(box.x_max - box.x_min), JsonValue::number(box.y_max - box.y_min)})},
      {"category", JsonValue::text(std::string(kovabin_category(detection.label)))},
      {"conf", JsonValue::number(detection.confidence)},
  });
}

// The largest confidence, never below 0.0; NaN confidences are passed over.
float max_detection_conf(const DetectResult& result) {
  float highest = 0.0f;
  for (const Detection& detection : result.detections) {
    if (detection.confidence > highest) highest = detection.confidence;
  }
  return highest;
}

// The image's object, each detection a row of `rows`; stopped_error() when
// an ask says stop.
Result<JsonValue> image_object(const ExportEntry& entry, CheckedUnits& rows) {
  JsonValue::Array detections;
  detections.reserve(entry.result.detections.size());
  for (const Detection& detection : entry.result.detections) {
    if (rows.stop_before_next()) return stopped_error();
    detections.push_back(detection_object(detection));
  }
  return JsonValue::moved_object({
      {"detections", JsonValue::array(std::move(detections))},
      {"file", JsonValue::text(entry.path)},
      {"max_detection_conf", JsonValue::number(max_detection_conf(entry.result))},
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
  JsonValue::Array images;
  images.reserve(entries.size());
  CheckedUnits rows(kRowsPerStopCheck);
  for (const ExportEntry& entry : entries) {
    if (rows.stop_before_next()) return stopped_error();
    QUORVEL_TRY(JsonValue image, image_object(entry, rows));
    images.push_back(std::move(image));
  }
  const JsonValue document = JsonValue::moved_object({
      {"detection_categories",
       JsonValue::object(
           {{"1", JsonValue::text("animal")}, {"2", JsonValue::text("person")}, {"3", JsonValue::text("vehicle")}})},
      {"images", JsonValue::array(std::move(images))},
      {"info", JsonValue::object(
                   {{"detector", JsonValue::text(std::string(detector))}, {"format_version", JsonValue::text("1.5")}})},
  });
  return document.write(sink);
}

}  // namespace quorvel::exporting
