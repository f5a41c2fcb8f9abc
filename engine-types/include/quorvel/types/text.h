// Shared text helpers: the number forms used in messages, debug renderings and
// JSON documents, JSON strings, Unicode White_Space trimming, UTF-8 checks and
// lossy path display.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel {

// The message form of a float: the fewest digits that read back to the same
// value, plain decimal without exponent, no fractional part when integral;
// "NaN", "inf", "-inf". The float overload reads back as a float.
std::string display_float(float value);
std::string display_float(double value);

// The debug form of a float: like the message form but integral values keep
// ".0" ("3.0", "-0.0"), and magnitudes below 1e-4 (non-zero) or from 1e16 up
// use an exponent ("1e-6", "1.5e16").
std::string debug_float(float value);
std::string debug_float(double value);

// The number form of the JSON documents: the shortest digits that read back
// to the same double, whole values keeping ".0"; magnitudes in [1e-5, 1e16)
// and zero positional, others as "1e-7" / "2.5e16". JSON has no NaN or
// infinities: those give the literal "null".
std::string json_number(double value);

// A JSON string literal: quoted, with the quotation mark, backslash and the
// control characters below U+0020 escaped (short forms where JSON has them,
// else "\u00xx" in lower-case hex); every other byte, non-ASCII included, as is.
std::string json_string(std::string_view text);

// Exactly `digits` digits after the decimal point, rounded from the exact value.
std::string fixed_decimal(double value, int digits);

// Removes leading and trailing characters with the Unicode White_Space
// property. Precondition: `text` is valid UTF-8.
std::string_view trim_white_space(std::string_view text);

// True when `text` is empty or only Unicode White_Space.
bool is_blank(std::string_view text);

// True when `code_point` has the Unicode White_Space property.
bool is_white_space(char32_t code_point);

struct DecodedCodePoint {
  char32_t code_point;
  std::size_t length;  // bytes consumed; for an invalid sequence, its maximal valid prefix (at least 1)
  bool valid;
  bool truncated = false;  // invalid only because the input ended inside the sequence
};

// The UTF-8 sequence at the start of non-empty `bytes`; invalid input is cut
// by the Unicode "maximal subpart" rule.
DecodedCodePoint first_code_point(std::string_view bytes);

// Strict UTF-8 validation (no overlongs, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Where strict UTF-8 validation of `bytes` first fails, as a UTF-8 decoder
// describes it: "invalid utf-8 sequence of 1 bytes from index 3", or
// "incomplete utf-8 byte sequence from index 5" when the input ends inside a
// sequence. Absent for valid UTF-8.
std::optional<std::string> utf8_error_description(std::string_view bytes);

// The bytes as UTF-8 with each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The text with A-Z turned into a-z; every other byte unchanged.
std::string ascii_lowercase(std::string_view text);

// The code points of UTF-8 `bytes`, each invalid sequence read as U+FFFD.
std::u32string code_points(std::string_view bytes);

// An unsigned count as the engine's environment settings write it: Unicode
// White_Space around it, one optional leading "+", then decimal digits only.
// Absent when malformed or beyond 64 bits.
std::optional<std::uint64_t> parse_unsigned_setting(std::string_view text);

// A path's display form: its bytes as lossy UTF-8.
std::string path_display(const std::filesystem::path& path);

// A path's quoted debug form: the display form in double quotes, with
// backslash, double quote, tab, carriage return and line feed escaped as \\,
// \", \t, \r, \n and other control characters as \u{hex}.
std::string path_debug(const std::filesystem::path& path);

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

}  // namespace quorvel
