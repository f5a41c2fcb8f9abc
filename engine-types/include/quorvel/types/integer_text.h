// Integers as the engine's texts write and read them: lists in messages and
// counts in environment settings.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

// Integers as "[a, b, c]": how tensor shapes and dimension lists read in
// messages.
template <std::integral Integer>
std::string bracketed_integers(std::span<const Integer> values) {
  std::string text = "[";
  for (std::size_t index = 0; index < values.size(); ++index) {
    if (index > 0) text += ", ";
    text += std::to_string(values[index]);
  }
  return text + "]";
}

// An unsigned count as the engine's environment settings write it: Unicode
// White_Space around it, one optional leading "+", then decimal digits only.
// Absent when malformed or beyond 64 bits.
std::optional<std::uint64_t> parse_unsigned_setting(std::string_view text);

}  // namespace quorvel
