/*
 * Turns TOML text into a table and its nodes into typed values, with errors that say where and
 * what was wrong. parse_document checks the encoding, has the text rewritten to ASCII and only
 * then parses it. The reader factories return callables that take a Value, a node with its key
 * path, and give either the converted value or an error. Those errors pass through failure_at,
 * which adds position and path, so a reader that descends into an element or payload must extend
 * the path first.
 */
#include "quorvel/types/manifest/toml_schema.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorvel/types/float_text.h"
#include "quorvel/types/readable_file.h"
#include "toml_ascii_rewrite.h"

namespace quorvel::toml_schema {
namespace {

std::string position_prefix(const toml::source_region& source) {
  return "line " + std::to_string(source.begin.line) + ", column " + std::to_string(source.begin.column) + ": ";
}

QuorvelEngineError syntax_error(const toml::parse_error& error) {
  return QuorvelEngineError::toml(position_prefix(error.source()) + std::string(error.description()));
}

// Four upper-case hex digits of a byte, as a code point is written.
std::string hex4(char byte) {
  // The leading "00" is right for any single byte: 0x7F is written as 007F.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  const auto value = static_cast<unsigned char>(byte);
  return std::string("00") + kDigits[value >> 4] + kDigits[value & 0x0F];
}

std::string stray_problem(const StrayCharacter& stray) {
  const std::string character(stray.bytes);
  switch (stray.kind) {
    case StrayKind::ControlCharacter: return "unexpected control character U+" + hex4(stray.bytes.front());
    case StrayKind::OutsideStrings:
      return "unexpected character '" + character + "': outside strings and comments TOML allows only ASCII";
    case StrayKind::InEscape: return "unexpected character '" + character + "' in an escape sequence";
  }
  // Reached only if `kind` holds none of the enumerators.
  return "";
}

// Where a text ends, as the TOML library counts lines and columns.
toml::source_position end_position(std::string_view text) {
  const std::size_t line_start = text.rfind('\n') + 1;  // 0 when there is no line feed
  return {static_cast<toml::source_index>(std::count(text.begin(), text.end(), '\n') + 1),
          static_cast<toml::source_index>(text.size() - line_start + 1)};
}

// The text after a stray character is never parsed. A syntax error before the
// stray character is reported as the library words it; one at the cut is the
// cut's doing, and the stray character is reported instead.
QuorvelEngineError stray_character_error(const AsciiDocument& document) {
  // The caller must have checked that `stray` is set.
  const StrayCharacter& stray = *document.stray;
  const toml::parse_result before = toml::parse(document.text);
  if (!before && before.error().source().begin < end_position(document.text)) return syntax_error(before.error());
  return QuorvelEngineError::toml("line " + std::to_string(stray.line) + ", column " + std::to_string(stray.column) +
                                  ": " + stray_problem(stray));
}

// Only quotation marks and backslashes are escaped; line breaks and other characters appear in the
// message as they are.
std::string double_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

QuorvelEngineError invalid_value(const Value& value, std::int64_t integer, std::string_view expected) {
  return failure_at(value,
                    "invalid value: integer `" + std::to_string(integer) + "`, expected " + std::string(expected));
}

// An integer key: the TOML integer within [0, max], else invalid value; any
// other kind is an invalid type.
template <class Unsigned>
Reader<Unsigned> unsigned_reader(std::string_view expected) {
  // The reader keeps `expected` as a view, so the characters behind it must outlive the reader;
  // the callers here pass string literals.
  return [expected](const Value& value) -> Result<Unsigned> {
    const auto* integer = value.node.as_integer();
    if (integer == nullptr) return invalid_type(value, expected);
    const std::int64_t read = integer->get();
    // The sign is tested before the cast, since -1 would become the largest 64-bit value and pass
    // as a u64. For u8, 255 is accepted and 256 refused; for u64 the upper test cannot fail, as
    // the integer read is a signed 64-bit one.
    if (read < 0 || static_cast<std::uint64_t>(read) > std::numeric_limits<Unsigned>::max()) {
      return invalid_value(value, read, expected);
    }
    return static_cast<Unsigned>(read);
  };
}

// A float key: a TOML float or integer, converted to Float (nearest value).
template <class Float>
Reader<Float> float_reader(std::string_view expected) {
  // An integer is accepted so that `1` works where `1.0` is meant. Large integers can lose
  // precision: a double holds every whole number only up to 2^53.
  return [expected](const Value& value) -> Result<Float> {
    if (const auto* floating = value.node.as_floating_point()) return static_cast<Float>(floating->get());
    if (const auto* integer = value.node.as_integer()) return static_cast<Float>(integer->get());
    return invalid_type(value, expected);
  };
}

std::string spelling_list(std::span<const std::string_view> spellings) {
  std::string list;
  for (std::string_view spelling : spellings) {
    if (!list.empty()) list += ", ";
    list += "`" + std::string(spelling) + "`";
  }
  return list;
}

// The result is a position in `spellings`, so the order of that list carries the meaning. The
// comparison is exact, case included, and the first of two equal spellings wins.
Result<std::size_t> match_spelling(const Value& value, std::string_view spelling,
                                   std::span<const std::string_view> spellings) {
  const auto found = std::find(spellings.begin(), spellings.end(), spelling);
  if (found != spellings.end()) return static_cast<std::size_t>(found - spellings.begin());
  return failure_at(value,
                    "unknown variant `" + std::string(spelling) + "`, expected one of " + spelling_list(spellings));
}

// Kinds other than table and array count as not empty, an empty string among them.
bool is_empty_table_or_array(const toml::node& node) {
  if (const toml::table* table = node.as_table()) return table->empty();
  if (const toml::array* array = node.as_array()) return array->empty();
  return false;
}

}  // namespace

// An empty parent stands for the document's root, so its keys get no leading dot: "" and "model"
// give "model", then "model" and "name" give "model.name".
std::string key_path(std::string_view parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  return std::string(parent) + "." + std::string(key);
}

std::string element_path(std::string_view parent, std::size_t index) {
  return std::string(parent) + "[" + std::to_string(index) + "]";
}

// The root value has an empty path, and its errors carry the problem text alone. For other values
// the line is the document's, while the column counts the ASCII rewrite.
QuorvelEngineError failure_at(const Value& value, std::string_view problem) {
  if (value.path.empty()) return QuorvelEngineError::toml(std::string(problem));
  return QuorvelEngineError::toml(position_prefix(value.node.source()) + std::string(problem) + " (key `" + value.path +
                                  "`)");
}

std::string describe_found(const toml::node& node) {
  // Each as_...() result is dereferenced without a null check because the node's type has already
  // selected the matching case.
  switch (node.type()) {
    case toml::node_type::string: return "string " + double_quoted(node.as_string()->get());
    case toml::node_type::integer: return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case toml::node_type::floating_point:
      return "floating point `" + debug_float(node.as_floating_point()->get()) + "`";
    case toml::node_type::boolean: return node.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::array: return "array";
    case toml::node_type::table: return "table";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
    case toml::node_type::none: return "date-time";
  }
  return "date-time";
}

QuorvelEngineError invalid_type(const Value& value, std::string_view expected) {
  return failure_at(value, "invalid type: " + describe_found(value.node) + ", expected " + std::string(expected));
}

// The library's table iterates in key order, not in the order written, so the order is rebuilt
// from the keys' source positions. The views and node pointers returned point into `table`, which
// must outlive them.
std::vector<std::pair<std::string_view, const toml::node*>> entries_in_text_order(const toml::table& table) {
  std::vector<std::pair<std::string_view, const toml::node*>> entries;
  std::vector<toml::source_position> positions;
  for (const auto& [key, node] : table) {
    entries.emplace_back(key.str(), &node);
    positions.push_back(key.source().begin);
  }
  std::vector<std::size_t> order(entries.size());
  for (std::size_t index = 0; index < order.size(); ++index) order[index] = index;
  std::stable_sort(order.begin(), order.end(), [&positions](std::size_t a, std::size_t b) {
    const toml::source_position& left = positions[a];
    const toml::source_position& right = positions[b];
    return left.line != right.line ? left.line < right.line : left.column < right.column;
  });
  std::vector<std::pair<std::string_view, const toml::node*>> ordered;
  ordered.reserve(entries.size());
  for (std::size_t index : order) ordered.push_back(entries[index]);
  return ordered;
}

Reader<std::string> text() {
  return [](const Value& value) -> Result<std::string> {
    if (const auto* string = value.node.as_string()) return string->get();
    return invalid_type(value, "a string");
  };
}

Reader<bool> boolean() {
  return [](const Value& value) -> Result<bool> {
    if (const auto* flag = value.node.as_boolean()) return flag->get();
    return invalid_type(value, "a boolean");
  };
}

Reader<std::uint8_t> unsigned8() { return unsigned_reader<std::uint8_t>("u8"); }
Reader<std::uint32_t> unsigned32() { return unsigned_reader<std::uint32_t>("u32"); }
Reader<std::uint64_t> unsigned64() { return unsigned_reader<std::uint64_t>("u64"); }

Reader<std::int64_t> signed64() {
  return [](const Value& value) -> Result<std::int64_t> {
    if (const auto* integer = value.node.as_integer()) return integer->get();
    return invalid_type(value, "i64");
  };
}

Reader<float> float32() { return float_reader<float>("f32"); }
Reader<double> float64() { return float_reader<double>("f64"); }

Reader<UnsignedPair> unsigned32_pair() {
  return [](const Value& value) -> Result<UnsignedPair> {
    static constexpr std::string_view kExpected = "an array of two u32";
    const toml::array* array = value.node.as_array();
    if (array == nullptr) return invalid_type(value, kExpected);
    UnsignedPair pair{};
    const Reader<std::uint32_t> element = unsigned32();
    for (std::size_t index = 0; index < pair.size(); ++index) {
      // Length is checked as the elements are read, so `[7]` fails with "invalid length 1", but
      // `["x"]` fails first on the type of element 0.
      if (index >= array->size()) {
        return failure_at(value, "invalid length " + std::to_string(index) + ", expected " + std::string(kExpected));
      }
      // The element's own path goes into its error, for example `size[1]` for the second element
      // of `size`.
      QUORVEL_TRY(pair[index], element(Value{*array->get(index), element_path(value.path, index)}));
    }
    return pair;
  };
}

// Succeeds for a node of any kind without looking at it.
Reader<PresentValue> any_value() {
  return [](const Value&) -> Result<PresentValue> { return PresentValue{}; };
}

// A unit variant can be written as a string, `"fast"`, or as a table whose single key is the
// variant and whose payload is empty, `{ fast = {} }`. Both forms give the same index.
Result<std::size_t> read_variant_index(const Value& value, std::string_view enum_name,
                                       std::span<const std::string_view> spellings) {
  if (const auto* string = value.node.as_string()) return match_spelling(value, string->get(), spellings);
  const toml::table* table = value.node.as_table();
  if (table == nullptr) return invalid_type(value, "enum " + std::string(enum_name));
  if (table->size() != 1) {
    return failure_at(value, "invalid length " + std::to_string(table->size()) +
                                 ", expected a table with exactly one variant of enum " + std::string(enum_name));
  }
  // The size check above guarantees one entry, without which front() would be undefined.
  const auto [spelling, payload] = entries_in_text_order(*table).front();
  // The spelling is matched before the payload is looked at, so an unknown variant is reported as
  // such whatever it holds.
  QUORVEL_TRY(std::size_t index, match_spelling(value, spelling, spellings));
  if (!is_empty_table_or_array(*payload)) {
    return invalid_type(Value{*payload, key_path(value.path, spelling)}, "an empty table or array (unit variant)");
  }
  return index;
}

Result<toml::table> parse_document(std::string_view text) {
  // This must come first, because ascii_document requires valid UTF-8.
  if (auto valid = require_utf8(text); !valid) return std::move(valid).error();
  // toml++ only ever sees the ASCII rewrite: the columns of its messages count
  // that text, its lines are the document's.
  const AsciiDocument document = ascii_document(text);
  // With a stray character, `document.text` holds only what precedes it; parsing that as the
  // result could pass off a shortened document as a complete one.
  if (document.stray) return stray_character_error(document);
  toml::parse_result parsed = toml::parse(document.text);
  if (!parsed) return syntax_error(parsed.error());
  return std::move(parsed).table();
}

namespace detail {

std::string record_text(std::string_view record_name) { return "struct " + std::string(record_name); }

// Gives, for a record named Model, "struct Model with 1 element" or "struct Model with 2
// elements"; zero takes the plural.
std::string length_text(std::string_view record_name, std::size_t key_count) {
  return record_text(record_name) + " with " + std::to_string(key_count) + (key_count == 1 ? " element" : " elements");
}

// TOML's dates, times and date-times are three node kinds in the library, treated as one here, as
// describe_found does.
bool is_date_time(const toml::node& node) { return node.is_date() || node.is_time() || node.is_date_time(); }

}  // namespace detail
}  // namespace quorvel::toml_schema
