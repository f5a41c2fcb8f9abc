// Label files: the [labels] table, its line formats, and the reader that
// turns a label file into the class names indexed by class id.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/types/manifest/enum_spellings.h"
#include "quorvel/types/manifest/toml_schema_fwd.h"
#include "quorvel/types/result.h"

namespace quorvel {

enum class LabelFormat : std::uint8_t { OnePerLine, NameIndexCsv, IndexNameCsv };

template <>
struct EnumSpellings<LabelFormat> {
  static constexpr std::array<EnumEntry<LabelFormat>, 3> entries{{
      {LabelFormat::OnePerLine, "one_per_line", "OnePerLine"},
      {LabelFormat::NameIndexCsv, "name_index_csv", "NameIndexCsv"},
      {LabelFormat::IndexNameCsv, "index_name_csv", "IndexNameCsv"},
  }};
};

// The [labels] table as read.
struct RawLabels {
  std::string file;
  std::string format;

  friend bool operator==(const RawLabels&, const RawLabels&) = default;
};

// The largest class index a CSV label file may name: the list holds
// (largest index + 1) names, so a larger index is refused rather than
// allocated.
inline constexpr std::uint64_t kMaxLabelIndex = 1'000'000;

// The format spelt exactly `text`; otherwise InvalidManifest
// "Unknown label format: '{}'".
Result<LabelFormat> parse_label_format(std::string_view text);

// Class names by class id (an id no line names holds the empty text).
// Fails with LabelFileNotFound when the path's metadata cannot be read, Io
// when the file cannot be read as UTF-8 text (a directory included), and
// InvalidLabelFile for a CSV line without exactly one comma, an unparsable
// index, or an index above kMaxLabelIndex.
Result<std::vector<std::string>> load_labels(const std::filesystem::path& path, LabelFormat format);

namespace toml_schema {
// "struct RawLabels": file and format, both required.
const RecordSchema<RawLabels>& raw_labels_schema();
}  // namespace toml_schema

}  // namespace quorvel
