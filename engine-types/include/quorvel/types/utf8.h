// UTF-8: decoding one code point, strict validation, the description of the
// first invalid sequence, and lossy conversion.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/types/result.h"

namespace quorvel {

struct DecodedCodePoint {
  char32_t code_point;
  std::size_t length;  // bytes consumed; for an invalid sequence, its maximal valid prefix (at least 1)
  bool valid;
  bool truncated = false;  // invalid only because the input ended inside the sequence
};

// The UTF-8 sequence at the start of non-empty `bytes`; invalid input is cut
// by the Unicode "maximal subpart" rule.
DecodedCodePoint first_code_point(std::string_view bytes);

// The code point that ends valid, non-empty UTF-8 `text`.
DecodedCodePoint last_code_point(std::string_view text);

// Strict UTF-8 validation (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Where strict UTF-8 validation of `bytes` first fails, as a UTF-8 decoder
// describes it: "invalid utf-8 sequence of 1 bytes from index 3", or
// "incomplete utf-8 byte sequence from index 5" when the input ends inside a
// sequence. Absent for valid UTF-8. A document of hundreds of megabytes
// takes long: asks the thread's stop scope between blocks of bytes
// (stopped_error()).
Result<std::optional<std::string>> utf8_error_description(std::string_view bytes);

// The bytes as UTF-8 with each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The code points of UTF-8 `bytes`, each invalid sequence read as U+FFFD.
std::u32string code_points(std::string_view bytes);

}  // namespace quorvel
