// The one TOML reader of the manifests: parses a document, then reads records
// out of TOML values by per-record key tables. Every failure, syntax included,
// is QuorvelEngineError::toml with a one-line description.
//
// How a record is read (RecordSchema<R> + read_record):
//  - a table (header, dotted keys or inline table) is read by key, in the
//    order the keys stand in the text; keys the schema does not declare are
//    skipped with their values; then the first missing required key, in
//    declaration order, fails with "missing field `key`";
//  - an array is read by position: element i is the i-th declared key; a key
//    whose position needs an element (every required key, and optional keys
//    marked needed_in_array()) but lies past the end fails with
//    "invalid length {position}, expected struct R with {N} elements";
//    elements past the last key are ignored;
//  - a date-time is read as a table without any declared key;
//  - anything else fails with "invalid type: {found}, expected struct R".
//
// Description frame of every failure:
//   "line L, column C: {problem} (key `a.b[2].c`)"
// where the position and key part are left out for the document root.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "quorvel/types/error.h"
#include "quorvel/types/manifest/unsigned_pair.h"
#include "quorvel/types/result.h"

namespace quorvel::toml_schema {

// A TOML value being read and the key path that leads to it ("" for the
// document root, "inference.trt.mode", "pipeline.steps[1].role").
struct Value {
  const toml::node& node;
  std::string path;
};

// Key paths of a table entry and of an array element below `parent`.
std::string key_path(std::string_view parent, std::string_view key);
std::string element_path(std::string_view parent, std::size_t index);

// The Toml error for `problem` at `value`, in the frame above.
QuorvelEngineError failure_at(const Value& value, std::string_view problem);

// How a found value is named in messages: `string "x"`, "integer `5`",
// "floating point `1.5`", "boolean `true`", "array", "table", "date-time".
std::string describe_found(const toml::node& node);

// "invalid type: {found}, expected {expected}" at `value`.
QuorvelEngineError invalid_type(const Value& value, std::string_view expected);

// The entries of a table in the order of the text (toml++ iterates sorted).
std::vector<std::pair<std::string_view, const toml::node*>> entries_in_text_order(const toml::table& table);

// ---- Value readers ---------------------------------------------------------

template <class T>
using Reader = std::function<Result<T>(const Value&)>;

using UnsignedPair = quorvel::UnsignedPair;

// Marks that a key was given; its value is not kept and never checked.
struct PresentValue {
  friend bool operator==(PresentValue, PresentValue) = default;
};

Reader<std::string> text();              // a TOML string
Reader<bool> boolean();                  // true or false only
Reader<std::uint8_t> unsigned8();        // integer 0..=255
Reader<std::uint32_t> unsigned32();      // integer 0..=4294967295
Reader<std::uint64_t> unsigned64();      // integer >= 0
Reader<std::int64_t> signed64();         // any integer
Reader<float> float32();                 // float rounded to f32, or integer converted
Reader<double> float64();                // float, or integer converted
Reader<UnsignedPair> unsigned32_pair();  // array; elements 0 and 1 as u32, the rest ignored
Reader<PresentValue> any_value();        // whatever the key holds

// A TOML array (or array of tables), each element read by `element`.
template <class T>
Reader<std::vector<T>> list_of(Reader<T> element);

// A TOML table, every entry read by `entry`; held in ascending byte order of
// the keys.
template <class T>
Reader<std::map<std::string, T>> map_of(Reader<T> entry);

template <class E>
struct Spelling {
  std::string_view text;
  E value;
};

// An enumeration: a string equal to one spelling, or a table with exactly one
// key naming a spelling whose value is an empty table or empty array. An
// unknown spelling fails with "unknown variant `x`, expected one of `a`, `b`".
template <class E>
Reader<E> enumeration(std::string_view enum_name, std::vector<Spelling<E>> spellings);

// The index of the spelling `value` names, by the rule above.
Result<std::size_t> read_variant_index(const Value& value, std::string_view enum_name,
                                       std::span<const std::string_view> spellings);

// ---- Records ---------------------------------------------------------------

enum class Presence : std::uint8_t {
  Required,   // absent fails with "missing field"
  Optional,   // absent leaves the std::optional member empty
  Defaulted,  // absent leaves the member at its default member initialiser
};

template <class R>
struct FieldSpec {
  std::string_view name;
  Presence presence;
  bool needs_element;  // the array form must reach this position
  std::function<Result<void>(const Value&, R&)> read_into;

  FieldSpec needed_in_array() const {
    FieldSpec copy = *this;
    copy.needs_element = true;
    return copy;
  }
};

template <class R>
struct RecordSchema {
  std::string_view record_name;  // "RawModel": messages say "struct RawModel"
  std::vector<FieldSpec<R>> fields;
};

template <class R, class T>
FieldSpec<R> required(std::string_view name, T R::*member, Reader<T> reader);
template <class R, class T>
FieldSpec<R> optional(std::string_view name, std::optional<T> R::*member, Reader<T> reader);
template <class R, class T>
FieldSpec<R> defaulted(std::string_view name, T R::*member, Reader<T> reader);

// Reads one record from `value` by the rules at the top of this file.
template <class R>
Result<R> read_record(const Value& value, const RecordSchema<R>& schema);

// A reader of the record, for nesting records inside records and lists.
// `schema` must outlive the reader.
template <class R>
Reader<R> record(const RecordSchema<R>& schema);

// ---- Documents -------------------------------------------------------------

// Parses TOML 1.0 text. A syntax error (duplicate keys and integers beyond the
// 64-bit range included) fails with "line L, column C: {description}"; the
// TOML library reads an ASCII rewrite of the text, in which a line's non-ASCII
// string characters are escapes, so its columns count those. Text that is not
// UTF-8 fails with the IO error the file readers give.
Result<toml::table> parse_document(std::string_view text);

// Parses `text` and reads its root table as the record of `schema`.
template <class R>
Result<R> read_document(std::string_view text, const RecordSchema<R>& schema) {
  QUORVEL_TRY(toml::table root, parse_document(text));
  return read_record(Value{root, ""}, schema);
}

// ---- Implementation of the templates ----------------------------------------

namespace detail {

std::string record_text(std::string_view record_name);
std::string length_text(std::string_view record_name, std::size_t key_count);
bool is_date_time(const toml::node& node);

template <class R, class T, class Store>
FieldSpec<R> field(std::string_view name, Presence presence, Reader<T> reader, Store store) {
  return FieldSpec<R>{name, presence, presence == Presence::Required,
                      [reader = std::move(reader), store](const Value& value, R& record) -> Result<void> {
                        QUORVEL_TRY(T read, reader(value));
                        store(record, std::move(read));
                        return ok();
                      }};
}

template <class R>
Result<R> read_by_key(const Value& value, const toml::table* table, const RecordSchema<R>& schema) {
  R record{};
  std::vector<bool> met(schema.fields.size(), false);
  if (table != nullptr) {
    for (const auto& [key, node] : entries_in_text_order(*table)) {
      for (std::size_t index = 0; index < schema.fields.size(); ++index) {
        const FieldSpec<R>& field = schema.fields[index];
        if (field.name != key) continue;
        if (auto done = field.read_into(Value{*node, key_path(value.path, key)}, record); !done) {
          return std::move(done).error();
        }
        met[index] = true;
        break;
      }
    }
  }
  for (std::size_t index = 0; index < schema.fields.size(); ++index) {
    const FieldSpec<R>& field = schema.fields[index];
    if (field.presence == Presence::Required && !met[index]) {
      return failure_at(value, "missing field `" + std::string(field.name) + "`");
    }
  }
  return record;
}

template <class R>
Result<R> read_by_position(const Value& value, const toml::array& array, const RecordSchema<R>& schema) {
  R record{};
  for (std::size_t index = 0; index < schema.fields.size(); ++index) {
    const FieldSpec<R>& field = schema.fields[index];
    if (index < array.size()) {
      if (auto done = field.read_into(Value{*array.get(index), key_path(value.path, field.name)}, record); !done) {
        return std::move(done).error();
      }
    } else if (field.needs_element) {
      return failure_at(value, "invalid length " + std::to_string(index) + ", expected " +
                                   length_text(schema.record_name, schema.fields.size()));
    }
  }
  return record;
}

}  // namespace detail

template <class R, class T>
FieldSpec<R> required(std::string_view name, T R::*member, Reader<T> reader) {
  return detail::field<R, T>(name, Presence::Required, std::move(reader),
                             [member](R& record, T&& read) { record.*member = std::move(read); });
}

template <class R, class T>
FieldSpec<R> optional(std::string_view name, std::optional<T> R::*member, Reader<T> reader) {
  return detail::field<R, T>(name, Presence::Optional, std::move(reader),
                             [member](R& record, T&& read) { record.*member = std::move(read); });
}

template <class R, class T>
FieldSpec<R> defaulted(std::string_view name, T R::*member, Reader<T> reader) {
  return detail::field<R, T>(name, Presence::Defaulted, std::move(reader),
                             [member](R& record, T&& read) { record.*member = std::move(read); });
}

template <class R>
Result<R> read_record(const Value& value, const RecordSchema<R>& schema) {
  if (const toml::table* table = value.node.as_table()) return detail::read_by_key(value, table, schema);
  if (const toml::array* array = value.node.as_array()) return detail::read_by_position(value, *array, schema);
  if (detail::is_date_time(value.node)) return detail::read_by_key<R>(value, nullptr, schema);
  return invalid_type(value, detail::record_text(schema.record_name));
}

template <class R>
Reader<R> record(const RecordSchema<R>& schema) {
  return [&schema](const Value& value) { return read_record(value, schema); };
}

template <class T>
Reader<std::vector<T>> list_of(Reader<T> element) {
  return [element = std::move(element)](const Value& value) -> Result<std::vector<T>> {
    const toml::array* array = value.node.as_array();
    if (array == nullptr) return invalid_type(value, "an array");
    std::vector<T> list;
    list.reserve(array->size());
    for (std::size_t index = 0; index < array->size(); ++index) {
      QUORVEL_TRY(T read, element(Value{*array->get(index), element_path(value.path, index)}));
      list.push_back(std::move(read));
    }
    return list;
  };
}

template <class T>
Reader<std::map<std::string, T>> map_of(Reader<T> entry) {
  return [entry = std::move(entry)](const Value& value) -> Result<std::map<std::string, T>> {
    const toml::table* table = value.node.as_table();
    if (table == nullptr) return invalid_type(value, "a table");
    std::map<std::string, T> map;
    for (const auto& [key, node] : entries_in_text_order(*table)) {
      QUORVEL_TRY(T read, entry(Value{*node, key_path(value.path, key)}));
      map.emplace(std::string(key), std::move(read));
    }
    return map;
  };
}

template <class E>
Reader<E> enumeration(std::string_view enum_name, std::vector<Spelling<E>> spellings) {
  std::vector<std::string_view> texts;
  for (const Spelling<E>& spelling : spellings) texts.push_back(spelling.text);
  return [enum_name, spellings = std::move(spellings), texts = std::move(texts)](const Value& value) -> Result<E> {
    QUORVEL_TRY(std::size_t index, read_variant_index(value, enum_name, texts));
    return spellings[index].value;
  };
}

}  // namespace quorvel::toml_schema
