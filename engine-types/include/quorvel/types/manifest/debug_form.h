// One-line debug renderings of manifest values, as shown by runner messages
// and joined into the TensorRT engine-cache key: "Some(Nhwc)", "[640, 640]",
// "KovabinV5a { iou_threshold: 0.45 }". Floats use their own width's
// shortest form ("0.45" for a 32-bit 0.45, "1e-6", "3.0", "NaN", "-0.0").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "quorvel/types/manifest/enum_spellings.h"
#include "quorvel/types/manifest/unsigned_pair.h"

namespace quorvel {

std::string debug_value(std::uint32_t value);
std::string debug_value(std::uint64_t value);
std::string debug_value(bool value);
std::string debug_value(float value);
std::string debug_value(double value);
// Between double quotes, a quote or backslash inside preceded by a backslash.
std::string debug_value(std::string_view text);
std::string debug_value(const UnsignedPair& pair);

template <class E>
requires requires { EnumSpellings<E>::entries; }
std::string debug_value(E value) { return std::string(debug_name(value)); }

template <class T>
std::string debug_value(const std::optional<T>& value) {
  if (!value) return "None";
  return "Some(" + debug_value(*value) + ")";
}

// Builds "Name { a: 1, b: 2 }"; a record without fields is its bare name.
class DebugStruct {
 public:
  explicit DebugStruct(std::string_view name) : text_(name) {}

  template <class T>
  DebugStruct& field(std::string_view name, const T& value) {
    text_ += field_count_++ == 0 ? " { " : ", ";
    text_ += name;
    text_ += ": ";
    text_ += debug_value(value);
    return *this;
  }

  std::string finish() const { return field_count_ == 0 ? text_ : text_ + " }"; }

 private:
  std::string text_;
  int field_count_ = 0;
};

// The debug form of a method held as a variant of per-method settings:
// methods without settings are written by their name alone, the others by
// `settings_form`.
template <class Method, class SettingsForm>
std::string method_debug_form(const Method& method, const SettingsForm& settings_form) {
  return std::visit(
      [&](const auto& settings) -> std::string {
        if constexpr (std::is_empty_v<std::decay_t<decltype(settings)>>) {
          return std::string(debug_name(method.kind()));
        } else {
          return settings_form(settings);
        }
      },
      method.settings);
}

}  // namespace quorvel
