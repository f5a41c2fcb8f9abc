// Finds non-ASCII text and control characters where TOML allows none, before
// the TOML library sees them: toml++ 3.3.0 reaches __builtin_unreachable() for
// some non-ASCII code points where it looks for whitespace, also when a NUL
// earlier on the line has thrown its reader off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::toml_schema {

struct StrayCharacter {
  std::size_t offset = 0;    // of its first byte
  std::uint32_t line = 0;    // 1-based
  std::uint32_t column = 0;  // 1-based, counted in code points as the TOML library does
  std::string_view bytes;    // the lead byte and the continuation bytes after it
};

// The first control character other than tab, line feed and carriage return
// anywhere (TOML 1.0 allows them nowhere), or the first non-ASCII character
// outside strings, quoted keys and comments (the only places it allows one). Unterminated strings end at the line's
// end, where the TOML library will report them.
std::optional<StrayCharacter> first_non_ascii_outside_strings(std::string_view text);

// The text with every well-formed non-ASCII code point replaced by one 'x', so
// lines and code-point columns stay where they were; other bytes unchanged.
// toml++ can misjudge where a string starts once an error has thrown it off,
// and then looks for whitespace inside it: parsing this copy first finds such
// an error without the library ever classifying a non-ASCII code point.
std::string ascii_masked(std::string_view text);

}  // namespace quorvel::toml_schema
