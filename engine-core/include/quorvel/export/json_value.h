// A JSON document as a tree of values, and its one written layout: two-space
// indent, one member or element per line, members in byte order of their keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quorvel/types/result.h"

namespace quorvel::exporting {

class JsonValue {
 public:
  struct Member;
  using Array = std::vector<JsonValue>;
  // Members in any order; the writer sorts them by key.
  using Object = std::vector<Member>;

  // A single-precision value, written as the widened double.
  static JsonValue number(float value);
  static JsonValue integer(std::uint64_t value);
  static JsonValue text(std::string value);
  static JsonValue array(Array elements);
  // An array of `count` elements, element `index` made by `element(index)`
  // only as it is written and dropped after: a document's large arrays are
  // never held whole, only the text they write.
  static JsonValue generated_array(std::size_t count, std::function<JsonValue(std::size_t)> element);
  static JsonValue object(Object members);
  // The object of `members`, each moved in where a braced list's are copied:
  // for members that hold a document's large arrays.
  template <std::size_t N>
  static JsonValue moved_object(Member (&&members)[N]);

  // Appends the value at nesting level `depth`; nested lines are indented by
  // two spaces per level. No newline follows the last closing bracket. Asks
  // the stop scope between blocks of items (stopped_error(), the value
  // written in part).
  Result<void> write(std::string& sink, std::size_t depth = 0) const;

 private:
  struct GeneratedArray {
    std::size_t count = 0;
    std::function<JsonValue(std::size_t)> element;
  };

  template <class Value>
  explicit JsonValue(Value value) : value_(std::move(value)) {}

  std::variant<double, std::uint64_t, std::string, Array, Object, GeneratedArray> value_;
};

struct JsonValue::Member {
  std::string key;
  JsonValue value;
};

// Defined once Member is complete: clang instantiates the destructor of a
// by-value Object parameter where the function is defined.
inline JsonValue JsonValue::number(float value) { return JsonValue(static_cast<double>(value)); }
inline JsonValue JsonValue::integer(std::uint64_t value) { return JsonValue(value); }
inline JsonValue JsonValue::text(std::string value) { return JsonValue(std::move(value)); }
inline JsonValue JsonValue::array(Array elements) { return JsonValue(std::move(elements)); }
inline JsonValue JsonValue::object(Object members) { return JsonValue(std::move(members)); }
inline JsonValue JsonValue::generated_array(std::size_t count, std::function<JsonValue(std::size_t)> element) {
  return JsonValue(GeneratedArray{count, std::move(element)});
}

template <std::size_t N>
JsonValue JsonValue::moved_object(Member (&&members)[N]) {
  Object moved;
  moved.reserve(N);
  for (Member& member : members) moved.push_back(std::move(member));
  return JsonValue(std::move(moved));
}

}  // namespace quorvel::exporting
