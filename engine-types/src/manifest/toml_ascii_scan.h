// Finds non-ASCII text and control characters where TOML allows none, before
// the TOML library sees them: toml++ 3.3.0 reaches __builtin_unreachable() for
// some non-ASCII code points where it looks for whitespace, also when a NUL
// earlier on the line has thrown its reader off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::toml_schema {

struct StrayCharacter {
  std::size_t offset = 0;  // of its first byte
  std::uint32_t line = 0;  // 1-based
  std::uint32_t column = 0;  // 1-based, counted in code points as the TOML library does
  std::string_view bytes;  // the lead byte and the continuation bytes after it
};

// The first non-ASCII character, or control character other than tab, line
// feed and carriage return, outside strings, quoted keys and comments (TOML 1.0
// allows non-ASCII only there, and the controls nowhere). Unterminated strings end at the line's end,
// where the TOML library will report them.
std::optional<StrayCharacter> first_non_ascii_outside_strings(std::string_view text);

}  // namespace quorvel::toml_schema
