/*
 * Formats floating-point numbers, JSON strings and paths, and decodes, validates and trims UTF-8
 * text. The float formatters share shortest_digits and differ in layout: plain positional, or with
 * a kept fraction and an exponent for extreme magnitudes. The UTF-8 functions advance by the
 * length that first_code_point returns, which is at least 1 even for malformed input, so their
 * loops end. The functions keep no state between calls.
 */
#include "quorvel/types/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace quorvel {
namespace {

template <class Float>
std::optional<std::string> special_float_text(Float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return std::nullopt;
}

// The shortest digits that read back to a finite value, and the decimal
// exponent of the first one: 123456792.0f gives "12345679" and 8, where the
// positional to_chars form would pick "123456792" among equally long texts.
struct ShortestDigits {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// Needs a finite value, since "inf" and "nan" have no exponent to find. The scientific text
// "1.2345679e+08" gives digits "12345679" and exponent 8; zero gives "0" and 0.
template <class Float>
ShortestDigits shortest_digits(Float value) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(written.ptr - buffer));
  ShortestDigits shortest;
  if (text.front() == '-') {
    shortest.negative = true;
    text.remove_prefix(1);
  }
  const std::size_t e_pos = text.find('e');
  for (const char c : text.substr(0, e_pos)) {
    if (c != '.') shortest.digits += c;
  }
  // from_chars rejects a leading "+", so it is skipped, while a "-" is left in place for it to
  // read.
  const std::size_t exponent_start = e_pos + (text[e_pos + 1] == '+' ? 2 : 1);
  std::from_chars(text.data() + exponent_start, text.data() + text.size(), shortest.exponent);
  return shortest;
}

// The digits laid out without an exponent: "123456790", "0.000001", "-0".
std::string positional(const ShortestDigits& shortest) {
  const std::string& digits = shortest.digits;
  const int digit_count = static_cast<int>(digits.size());
  std::string text = shortest.negative ? "-" : "";
  // Digits "1" with exponent -6 get five zeros after "0.", giving "0.000001".
  if (shortest.exponent < 0) {
    text += "0.";
    text.append(static_cast<std::size_t>(-shortest.exponent - 1), '0');
    // The digits end at or before the decimal point: "12345679" with exponent 8 needs 9 places, so
    // one zero is added. In the last branch "125" with exponent 1 splits after two digits into
    // "12.5".
    text += digits;
  } else if (shortest.exponent + 1 >= digit_count) {
    text += digits;
    text.append(static_cast<std::size_t>(shortest.exponent + 1 - digit_count), '0');
  } else {
    const auto point = static_cast<std::size_t>(shortest.exponent + 1);
    text += digits.substr(0, point) + "." + digits.substr(point);
  }
  return text;
}

// The digits laid out as "1.5e16" / "1e-6" (no "+", no padding).
std::string with_exponent(const ShortestDigits& shortest) {
  std::string text = shortest.negative ? "-" : "";
  text += shortest.digits.front();
  if (shortest.digits.size() > 1) text += "." + shortest.digits.substr(1);
  return text + "e" + std::to_string(shortest.exponent);
}

// Large and small values never switch to an exponent, and whole values have no ".0": 1.0 gives
// "1".
template <class Float>
std::string display_float_impl(Float value) {
  if (auto special = special_float_text(value)) return *special;
  return positional(shortest_digits(value));
}

// Shortest digits, whole values keeping ".0", positional for zero and for
// magnitudes in [lowest_positional, 1e16), else with an exponent.
template <class Float>
std::string shortest_with_fraction(Float value, Float lowest_positional) {
  if (auto special = special_float_text(value)) return *special;
  const ShortestDigits shortest = shortest_digits(value);
  const Float magnitude = std::fabs(value);
  // Zero is exempt from the lower bound and comes out as "0.0" or "-0.0". With a bound of 1e-4,
  // 0.00005 becomes "5e-5", and 1e16 becomes "1e16".
  if ((magnitude != 0 && magnitude < lowest_positional) || magnitude >= Float(1e16)) return with_exponent(shortest);
  std::string text = positional(shortest);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Decodes the last code point of valid UTF-8 `text` (non-empty).
DecodedCodePoint decode_last(std::string_view text) {
  std::size_t start = text.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return first_code_point(text.substr(start));
}

}  // namespace

// Needs at least one byte. On failure, length counts the bytes accepted before the fault, or 1 for
// a bad lead: E2 82 41 fails with length 2, so the 41 is decoded afresh. Truncated is set when the
// input ends inside a sequence that was well formed so far.
DecodedCodePoint first_code_point(std::string_view bytes) {
  const auto byte_at = [&](std::size_t idx) { return static_cast<unsigned char>(bytes[idx]); };
  const unsigned char lead = byte_at(0);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t length = 0;
  char32_t code_point = 0;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  // Leads C0 and C1 could encode just ASCII in overlong form, and those above F4 exceed U+10FFFF,
  // so they fall through to the failure.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    // The narrowed range of the second byte excludes overlong forms after E0 and F0, surrogates
    // after ED, and values above U+10FFFF after F4.
    if (lead == 0xE0) second_min = 0xA0;
    if (lead == 0xED) second_max = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_min = 0x90;
    if (lead == 0xF4) second_max = 0x8F;
  } else {
    return {0, 1, false};
  }
  for (std::size_t idx = 1; idx < length; ++idx) {
    if (idx >= bytes.size()) return {0, idx, false, true};
    const unsigned char next = byte_at(idx);
    const unsigned char low = idx == 1 ? second_min : 0x80;
    const unsigned char high = idx == 1 ? second_max : 0xBF;
    if (next < low || next > high) return {0, idx, false};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code_point = (code_point << 6) | (next & 0x3F);
  }
  return {code_point, length, true};
}

std::string display_float(float value) { return display_float_impl(value); }
std::string display_float(double value) { return display_float_impl(value); }
std::string debug_float(float value) { return shortest_with_fraction(value, 1e-4f); }
std::string debug_float(double value) { return shortest_with_fraction(value, 1e-4); }

// JSON has no NaN or infinity, hence null. The lower bound differs from debug_float: 0.00005 stays
// "0.00005" here.
std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  return shortest_with_fraction(value, 1e-5);
}

std::string json_string(std::string_view text) {
  static constexpr std::string_view kHexDigits = "0123456789abcdef";
  std::string quoted = "\"";
  for (const char c : text) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\b': quoted += "\\b"; break;
      case '\f': quoted += "\\f"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          quoted += "\\u00";
          quoted += kHexDigits[static_cast<unsigned char>(c) >> 4];
          quoted += kHexDigits[static_cast<unsigned char>(c) & 0xF];
        } else {
          quoted += c;
        }
    }
  }
  quoted += '"';
  return quoted;
}

// Rounds to the given number of decimals and keeps trailing zeros: 1.5 with 3 digits gives
// "1.500". The largest double has 309 integer digits, which with sign and point leaves room for
// 201 decimals.
std::string fixed_decimal(double value, int digits) {
  if (auto special = special_float_text(value)) return *special;
  char buffer[512];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  return std::string(buffer, written.ptr);
}

bool is_white_space(char32_t code_point) {
  return (code_point >= 0x09 && code_point <= 0x0D) || code_point == 0x20 || code_point == 0x85 || code_point == 0xA0 ||
         code_point == 0x1680 || (code_point >= 0x2000 && code_point <= 0x200A) || code_point == 0x2028 ||
         code_point == 0x2029 || code_point == 0x202F || code_point == 0x205F || code_point == 0x3000;
}

// The result is a view into text, so the caller's buffer must outlive it. Whole code points are
// removed, which lets wide spaces such as U+3000 go without splitting a character.
std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    const DecodedCodePoint first = first_code_point(text);
    if (!first.valid || !is_white_space(first.code_point)) break;
    text.remove_prefix(first.length);
  }
  while (!text.empty()) {
    const DecodedCodePoint last = decode_last(text);
    if (!last.valid || !is_white_space(last.code_point)) break;
    text.remove_suffix(last.length);
  }
  return text;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    const DecodedCodePoint next = first_code_point(bytes);
    if (!next.valid) return false;
    bytes.remove_prefix(next.length);
  }
  return true;
}

// Indexes count bytes, not characters. "ab" followed by FF reports a sequence of 1 bytes from
// index 2, while "a" followed by E2 82 at the end is incomplete from index 1. Valid input gives
// nullopt.
std::optional<std::string> utf8_error_description(std::string_view bytes) {
  std::size_t index = 0;
  while (index < bytes.size()) {
    const DecodedCodePoint next = first_code_point(bytes.substr(index));
    if (!next.valid) {
      const std::string from_index = " from index " + std::to_string(index);
      if (next.truncated) return "incomplete utf-8 byte sequence" + from_index;
      return "invalid utf-8 sequence of " + std::to_string(next.length) + " bytes" + from_index;
    }
    index += next.length;
  }
  return std::nullopt;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const DecodedCodePoint next = first_code_point(bytes);
    if (next.valid) {
      out.append(bytes.substr(0, next.length));
    } else {
      // These bytes are U+FFFD in UTF-8. One mark stands for the whole faulty run, so E2 82 41
      // becomes one mark and "A".
      out += "\xEF\xBF\xBD";
    }
    bytes.remove_prefix(next.length);
  }
  return out;
}

// Bytes outside A to Z stay as they are, so multi-byte characters survive and the locale has no
// influence.
std::string ascii_lowercase(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered;
}

// Malformed runs become one U+FFFD each, by the same steps as in lossy_utf8.
std::u32string code_points(std::string_view bytes) {
  std::u32string decoded;
  while (!bytes.empty()) {
    const DecodedCodePoint next = first_code_point(bytes);
    decoded += next.valid ? next.code_point : U'\uFFFD';
    bytes.remove_prefix(next.length);
  }
  return decoded;
}

// Accepts surrounding white space and one leading "+": " +42 " gives 42, while "++4", "-1" and a
// blank text give nullopt.
std::optional<std::uint64_t> parse_unsigned_setting(std::string_view text) {
  std::string_view digits = trim_white_space(text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // from_chars alone would accept a leading "-"; only digits may remain.
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Digits alone can still overflow: 18446744073709551616 is one past the 64-bit maximum and gives
  // nullopt rather than a wrapped value.
  if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::string path_display(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// Escapes the display form, so malformed bytes already appear as U+FFFD, and quotes and
// backslashes inside the path cannot be mistaken for its end.
std::string path_debug(const std::filesystem::path& path) {
  std::string quoted = "\"";
  for (const char c : path_display(path)) {
    switch (c) {
      case '\\': quoted += "\\\\"; break;
      case '"': quoted += "\\\""; break;
      case '\t': quoted += "\\t"; break;
      case '\r': quoted += "\\r"; break;
      case '\n': quoted += "\\n"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          static constexpr char kHex[] = "0123456789abcdef";
          const auto code = static_cast<unsigned char>(c);
          quoted += "\\u{";
          if (code >= 0x10) quoted += kHex[code >> 4];
          quoted += kHex[code & 0xf];
          quoted += '}';
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

}  // namespace quorvel
