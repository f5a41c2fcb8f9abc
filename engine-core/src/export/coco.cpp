#include "quorvel/export/coco.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string_view>
#include <vector>

#include "quorvel/export/json_value.h"
#include "quorvel/types/checked_blocks.h"

namespace quorvel::exporting {
namespace {

void append_code_point_escape(std::string& out, unsigned code_point) {
  static constexpr std::string_view kHexDigits = "0123456789abcdef";
  out += "\\u{";
  if (code_point >= 0x10) out += kHexDigits[code_point >> 4];
  out += kHexDigits[code_point & 0xF];
  out += '}';
}

// A text in the quoted form of the collision warning: in quotation marks,
// with quotation marks, backslashes and control characters (C0, DEL and C1)
// escaped with a backslash.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t idx = 0; idx < text.size(); ++idx) {
    const char c = text[idx];
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default: {
        const auto next = idx + 1 < text.size() ? static_cast<unsigned char>(text[idx + 1]) : 0u;
        if (byte < 0x20 || byte == 0x7F) {
          append_code_point_escape(out, byte);
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {  // U+0080..U+009F in UTF-8
          append_code_point_escape(out, next);
          ++idx;
        } else {
          out += c;
        }
      }
    }
  }
  return out + "\"";
}

// Printed straight to standard error, not through logging: it belongs to the
// document being written, not to the engine.
void warn_label_collision(std::uint32_t label_id, std::string_view kept, std::string_view dropped) {
  const std::string line = "warning: to_coco label_id=" + std::to_string(label_id) +
                           " collision \u2014 first-seen label " + quoted(kept) + " kept; subsequent label " +
                           quoted(dropped) +
                           " dropped. This typically indicates mixing detector and classifier namespaces in pipeline "
                           "output; see to_coco doc for the namespace invariant.\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Category names by label id: the first label met wins; each id with a
// differing label is reported once.
class CategoryNames {
 public:
  void record(std::uint32_t label_id, std::string_view label) {
    const auto [stored, inserted] = names_.try_emplace(label_id, label);
    if (inserted || stored->second == label) return;
    if (reported_.insert(label_id).second) warn_label_collision(label_id, stored->second, label);
  }

  JsonValue categories() const {
    JsonValue::Array categories;
    for (const auto& [label_id, name] : names_) {
      categories.push_back(JsonValue::object({{"id", JsonValue::integer(label_id)}, {"name", JsonValue::text(name)}}));
    }
    return JsonValue::array(std::move(categories));
  }

 private:
  std::map<std::uint32_t, std::string> names_;  // ascending label id
  std::set<std::uint32_t> reported_;
};

JsonValue annotation_object(const ExportedDetection& detection, ImageSize image_size, std::uint64_t annotation_id,
                            std::uint64_t image_id) {
  const auto width = static_cast<float>(image_size.first);
  const auto height = static_cast<float>(image_size.second);
  const BBox& box = detection.bbox;
  const float pixel_width = (box.x_max - box.x_min) * width;
  const float pixel_height = (box.y_max - box.y_min) * height;
  return JsonValue::object({
      {"area", JsonValue::number(pixel_width * pixel_height)},
      {"bbox", JsonValue::array({JsonValue::number(box.x_min * width), JsonValue::number(box.y_min * height),
                                 JsonValue::number(pixel_width), JsonValue::number(pixel_height)})},
      {"category_id", JsonValue::integer(detection.label_id)},
      {"id", JsonValue::integer(annotation_id)},
      {"image_id", JsonValue::integer(image_id)},
      {"iscrowd", JsonValue::integer(0)},
      {"score", JsonValue::number(detection.confidence)},
  });
}

JsonValue image_object(const ExportEntry& entry, std::uint64_t image_id) {
  return JsonValue::object({
      {"file_name", JsonValue::text(entry.path())},
      {"height", JsonValue::integer(entry.image_size().second)},
      {"id", JsonValue::integer(image_id)},
      {"width", JsonValue::integer(entry.image_size().first)},
  });
}

// The categories of every detection, in one pass before the document is
// written (its categories follow its annotations), and the index of each
// entry's first annotation; stopped_error() when an ask says stop.
Result<void> survey(std::span<const ExportEntry> entries, CategoryNames& category_names,
                    std::vector<std::uint64_t>& first_annotations) {
  first_annotations.reserve(entries.size());
  std::uint64_t annotations = 0;
  CheckedUnits rows(kRowsPerStopCheck);
  for (const ExportEntry& entry : entries) {
    if (rows.stop_before_next()) return stopped_error();
    first_annotations.push_back(annotations);
    for (std::size_t index = 0; index < entry.detection_count(); ++index) {
      if (rows.stop_before_next()) return stopped_error();
      const ExportedDetection detection = entry.detection(index);
      category_names.record(detection.label_id, detection.label);
    }
    annotations += entry.detection_count();
  }
  return ok();
}

}  // namespace

Result<void> to_coco(std::span<const ExportEntry> entries, std::string& sink) {
  CategoryNames category_names;
  std::vector<std::uint64_t> first_annotations;
  if (auto surveyed = survey(entries, category_names, first_annotations); !surveyed) return surveyed;
  const std::uint64_t annotation_count =
      entries.empty() ? 0 : first_annotations.back() + entries.back().detection_count();
  // Annotation `index` belongs to the last entry whose first annotation is at
  // or before it (entries without detections share their first with the next).
  const auto annotation = [&](std::size_t index) {
    const auto after = std::upper_bound(first_annotations.begin(), first_annotations.end(), index);
    const auto entry_index = static_cast<std::size_t>(after - first_annotations.begin()) - 1;
    const ExportEntry& entry = entries[entry_index];
    return annotation_object(entry.detection(index - first_annotations[entry_index]), entry.image_size(), index + 1,
                             entry_index + 1);
  };
  const JsonValue document = JsonValue::moved_object({
      {"annotations", JsonValue::generated_array(annotation_count, annotation)},
      {"categories", category_names.categories()},
      {"images", JsonValue::generated_array(
                     entries.size(), [&](std::size_t index) { return image_object(entries[index], index + 1); })},
  });
  return document.write(sink);
}

}  // namespace quorvel::exporting
