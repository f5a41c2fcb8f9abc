/*
 * Reads a label file into a list of names in which the position is the class index. load_labels
 * makes sure the path exists, reads the text as UTF-8 and passes it to the line reader or the CSV
 * reader, depending on the format. Both share split_lines and refuse indexes above kMaxLabelIndex.
 * A faulty CSV row is reported with its file and line number.
 */
#include "quorvel/types/manifest/labels.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "quorvel/lifetime/immortal.h"
#include "quorvel/types/manifest/toml_schema.h"
#include "quorvel/types/path_text.h"
#include "quorvel/types/readable_file.h"
#include "quorvel/types/white_space.h"
#include "text_file.h"

namespace quorvel {
namespace {

// The lines of a text: split at LF, a CR directly before the LF dropped with
// it; a final LF starts no further line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text, which must outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

// At most kMaxLabelIndex + 1 names, as many as a CSV file may index: a model's
// class count comes from them, and its outputs are held per class.
Result<std::vector<std::string>> one_per_line(std::string_view text, const std::filesystem::path& path) {
  std::vector<std::string> names;
  for (std::string_view line : split_lines(text)) {
    // Skipped lines take no index: cat, an empty line and dog give cat 0 and dog 1. The test comes
    // before trimming, so a line of blanks still adds an entry.
    if (line.empty()) continue;
    // Tested before the append: the list may grow until its last index is kMaxLabelIndex, and the
    // next name is refused.
    if (names.size() > kMaxLabelIndex) {
      return QuorvelEngineError::invalid_label_file(path_display(path) + ": more than " +
                                                    std::to_string(kMaxLabelIndex + 1) +
                                                    " names, the most a label file may hold");
    }
    names.emplace_back(trim_white_space(line));
  }
  return names;
}

// An optional single "+" and one or more ASCII digits, at most 2^64 - 1.
std::optional<std::uint64_t> parse_index(std::string_view field) {
  if (!field.empty() && field.front() == '+') field.remove_prefix(1);
  // Catches a lone "+" as well as an empty field.
  if (field.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before the multiplication, so the next line cannot wrap around. With value
    // 1844674407370955161, digit 5 still fits and digit 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// A CSV row, held until the largest index is known and the list can be sized.
struct IndexedName {
  std::uint64_t index;
  std::string name;
};

Result<std::vector<std::string>> csv_labels(std::string_view text, LabelFormat format,
                                            const std::filesystem::path& path) {
  const std::string file = path_display(path);
  std::vector<IndexedName> pairs;
  std::uint64_t line_number = 0;
  for (std::string_view raw_line : split_lines(text)) {
    // Counted before blank lines are skipped, so messages give the real position in the file.
    ++line_number;
    const std::string_view line = trim_white_space(raw_line);
    if (line.empty()) continue;
    const std::string at = file + ":" + std::to_string(line_number) + ": ";
    const std::size_t comma = line.find(',');
    // Exactly one comma is allowed. There is no quoting, so a name cannot contain a comma.
    if (comma == std::string_view::npos || line.find(',', comma + 1) != std::string_view::npos) {
      return QuorvelEngineError::invalid_label_file(at + "expected 'name,index' or 'index,name', got '" +
                                                    std::string(line) + "'");
    }
    std::string_view first = trim_white_space(line.substr(0, comma));
    std::string_view second = trim_white_space(line.substr(comma + 1));
    // From here on first is the name and second the index in either format: "3,cat" as
    // IndexNameCsv becomes cat with index 3.
    if (format == LabelFormat::IndexNameCsv) std::swap(first, second);
    const std::string_view name = first;
    const std::string_view index_field = second;
    const std::optional<std::uint64_t> index = parse_index(index_field);
    if (!index) {
      return QuorvelEngineError::invalid_label_file(at + "cannot parse index '" + std::string(index_field) +
                                                    "' as integer");
    }
    // The list below is sized by the largest index, so without this limit a single row could
    // demand a huge allocation.
    if (*index > kMaxLabelIndex) {
      return QuorvelEngineError::invalid_label_file(at + "index " + std::to_string(*index) +
                                                    " exceeds the largest supported label index " +
                                                    std::to_string(kMaxLabelIndex));
    }
    pairs.push_back({*index, std::string(name)});
  }
  // For an empty list max_element returns end(), which must not be dereferenced. A file of blank
  // lines therefore gives no names and no error.
  if (pairs.empty()) return std::vector<std::string>{};
  const auto largest = std::max_element(pairs.begin(), pairs.end(),
                                        [](const IndexedName& a, const IndexedName& b) { return a.index < b.index; });
  // Rows may come in any order and leave gaps: "a,0" and "c,2" give three entries, the middle one
  // an empty name.
  std::vector<std::string> names(static_cast<std::size_t>(largest->index) + 1);
  // Applied in file order, so the last row wins when an index repeats.
  for (IndexedName& pair : pairs) names[static_cast<std::size_t>(pair.index)] = std::move(pair.name);
  return names;
}

}  // namespace

Result<LabelFormat> parse_label_format(std::string_view text) {
  if (const std::optional<LabelFormat> format = from_spelling<LabelFormat>(text)) return *format;
  return QuorvelEngineError::invalid_manifest("Unknown label format: '" + std::string(text) + "'");
}

Result<std::vector<std::string>> load_labels(const std::filesystem::path& path, LabelFormat format) {
  // Asked first, so that a missing file gets its own error instead of a read failure.
  if (!has_metadata(path)) return QuorvelEngineError::label_file_not_found(path);
  QUORVEL_TRY(const std::string text, read_utf8_file(path));
  if (format == LabelFormat::OnePerLine) return one_per_line(text, path);
  // Takes every format but OnePerLine; csv_labels reads the name first unless the format is
  // IndexNameCsv.
  return csv_labels(text, format, path);
}

namespace toml_schema {

const RecordSchema<RawLabels>& raw_labels_schema() {
  static const Immortal<RecordSchema<RawLabels>> schema{
      RecordSchema<RawLabels>{"RawLabels",
                              {
                                  required("file", &RawLabels::file, text()),
                                  required("format", &RawLabels::format, text()),
                              }}};
  return *schema;
}

}  // namespace toml_schema
}  // namespace quorvel
