/*
 * Reads an unsigned 64-bit decimal setting, allowing white space around it and one leading plus;
 * other text gives no value.
 */
#include "quorvel/types/integer_text.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "quorvel/types/white_space.h"

namespace quorvel {

std::optional<std::uint64_t> parse_unsigned_setting(std::string_view text) {
  std::string_view digits = trim_white_space(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // from_chars alone would accept a leading "-"; only digits may remain.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Overflow shows up in ec, so 18446744073709551616, one above the maximum, gives no value
  // instead of a wrapped one.
  if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace quorvel
