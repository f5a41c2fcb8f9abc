// Rewrites a TOML document into an equivalent ASCII one before the TOML library
// sees it. toml++ 3.3.0 reaches __builtin_unreachable() when it asks whether
// some non-ASCII code points are whitespace, and it asks in more places than a
// guard can list; a library that never sees a byte above 0x7F cannot get there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::toml_schema {

enum class StrayKind : std::uint8_t {
  ControlCharacter,  // other than tab, line feed and carriage return: TOML 1.0 allows them nowhere
  OutsideStrings,    // non-ASCII outside strings, quoted keys and comments
  InEscape,          // non-ASCII where an escape sequence needs an ASCII character
};

struct StrayCharacter {
  StrayKind kind = StrayKind::ControlCharacter;
  std::uint32_t line = 0;    // 1-based
  std::uint32_t column = 0;  // 1-based, in code points of the original text
  std::string_view bytes;    // the character's UTF-8 sequence
};

struct AsciiDocument {
  std::string text;  // the whole rewritten document, or all of it before the stray character
  std::optional<StrayCharacter> stray;
};

// The same document in ASCII, up to its first stray character:
//  - in basic strings, multi-line basic strings and quoted basic keys each
//    non-ASCII code point becomes its \uXXXX (\UXXXXXXXX above U+FFFF) escape;
//  - a literal string or quoted literal key holding non-ASCII becomes the basic
//    string of the same text: backslash and quotation mark escaped, then the
//    code points as above. The multi-line form keeps three delimiters, so a
//    newline right after the opening ones is still trimmed. A literal string
//    the TOML library refuses anyway (unclosed, or holding a carriage return
//    it does not accept) keeps its form instead, each non-ASCII code point
//    replaced by one letter, so that the refusal reads as it would have;
//  - in comments each non-ASCII code point becomes one letter.
// Everything else is copied, so an ASCII document comes back unchanged. No
// line ever changes; columns after a rewritten code point do, so columns in
// the TOML library's messages count the rewritten text.
// Precondition: `text` is valid UTF-8 (an ill-formed sequence would be read as
// U+FFFD).
AsciiDocument ascii_document(std::string_view text);

}  // namespace quorvel::toml_schema
