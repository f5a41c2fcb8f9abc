/*
 * Appends detections to a string as CSV, one row each under a fixed header. An entry without
 * detections leaves no row. When a stop is requested the function returns early, and the rows
 * written so far stay in the sink.
 */
#include "quorvel/export/csv.h"

#include "quorvel/types/checked_blocks.h"
#include "quorvel/types/float_text.h"

namespace quorvel::exporting {

std::string csv_escape(std::string_view field) {
  // Fields are quoted only when they need it, and inner quotation marks are doubled: a"b becomes
  // "a""b".
  if (field.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(field);
  std::string escaped = "\"";
  for (const char c : field) {
    if (c == '"') escaped += '"';
    escaped += c;
  }
  return escaped + "\"";
}

namespace {

// One detection's row.
void append_row(std::string_view path, const ExportedDetection& detection, std::string& sink) {
  sink += path;
  sink += ',';
  sink += csv_escape(detection.label);
  for (const float value :
       {detection.confidence, detection.bbox.x_min, detection.bbox.y_min, detection.bbox.x_max, detection.bbox.y_max}) {
    sink += ',';
    sink += fixed_decimal(value, 6);
  }
  sink += '\n';
}

}  // namespace

Result<void> to_csv(std::span<const ExportEntry> entries, std::string& sink) {
  sink += "file,label,confidence,x_min,y_min,x_max,y_max\n";
  CheckedUnits rows(kRowsPerStopCheck);
  for (const ExportEntry& entry : entries) {
    // Entries count as units too, so a long run of entries without detections can still be
    // stopped.
    if (rows.stop_before_next()) return stopped_error();
    // The path is the same for all rows of an entry, so it is escaped once and append_row takes it
    // as finished text.
    const std::string path = csv_escape(entry.path());
    for (std::size_t index = 0; index < entry.detection_count(); ++index) {
      if (rows.stop_before_next()) return stopped_error();
      append_row(path, entry.detection(index), sink);
    }
  }
  return ok();
}

}  // namespace quorvel::exporting
