// Spellings (the text a manifest holds) and debug names of the manifest
// enumerations. Each enumeration specialises EnumSpellings with one entry per
// value, in declaration order.
#pragma once

#include <cassert>
#include <optional>
#include <string_view>

namespace quorvel {

template <class E>
struct EnumEntry {
  E value;
  std::string_view spelling;    // "cv2_bilinear"
  std::string_view debug_name;  // "Cv2Bilinear"
};

template <class E>
struct EnumSpellings;  // static constexpr std::array<EnumEntry<E>, N> entries;

template <class E>
constexpr const EnumEntry<E>& enum_entry(E value) {
  for (const EnumEntry<E>& entry : EnumSpellings<E>::entries) {
    if (entry.value == value) return entry;
  }
  assert(false && "every enumerator has an entry");
  return EnumSpellings<E>::entries.front();
}

template <class E>
constexpr std::string_view spelling(E value) {
  return enum_entry(value).spelling;
}

template <class E>
constexpr std::string_view debug_name(E value) {
  return enum_entry(value).debug_name;
}

// The value spelt exactly `text` (case-sensitive, no trimming), if any.
template <class E>
constexpr std::optional<E> from_spelling(std::string_view text) {
  for (const EnumEntry<E>& entry : EnumSpellings<E>::entries) {
    if (entry.spelling == text) return entry.value;
  }
  return std::nullopt;
}

}  // namespace quorvel
