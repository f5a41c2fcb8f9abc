/*
 * Formats floats and doubles as text. For most forms to_chars supplies the shortest digits once,
 * they are kept apart from their exponent, and the layout functions then place the point or write
 * the exponent themselves. NaN and infinities are answered first, because the digit splitting
 * expects an exponent in the text. fixed_decimal skips the splitting and lets to_chars write a set
 * number of decimals.
 */
#include "quorvel/types/float_text.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

namespace quorvel {
namespace {

template <class Float>
std::optional<std::string> special_float_text(Float value) {
  // Tested before the sign, so a negative NaN is also written as plain "NaN".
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

template <class Float>
ShortestDigits shortest_digits(Float value) {
  char buffer[64];
  // Without a precision, to_chars picks the shortest text that reads back exactly; a double needs
  // at most 24 characters, so the buffer cannot run out.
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
  // from_chars does not accept a leading plus, so it is skipped, while a minus is kept: "e+08"
  // reads as 8 and "e-06" as -6.
  const std::size_t exponent_start = e_pos + (text[e_pos + 1] == '+' ? 2 : 1);
  std::from_chars(text.data() + exponent_start, text.data() + text.size(), shortest.exponent);
  return shortest;
}

// The digits laid out without an exponent: "123456790", "0.000001", "-0".
std::string positional(const ShortestDigits& shortest) {
  const std::string& digits = shortest.digits;
  const int digit_count = static_cast<int>(digits.size());
  std::string text = shortest.negative ? "-" : "";
  if (shortest.exponent < 0) {
    text += "0.";
    // Digits "1" with exponent -6 need five zeros after the point, giving "0.000001".
    text.append(static_cast<std::size_t>(-shortest.exponent - 1), '0');
    text += digits;
  } else if (shortest.exponent + 1 >= digit_count) {
    text += digits;
    // Digits "12345679" with exponent 8 fill nine places, so one zero is added: "123456790".
    text.append(static_cast<std::size_t>(shortest.exponent + 1 - digit_count), '0');
  } else {
    // Digits "125" with exponent 1 split after two digits, giving "12.5".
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

template <class Float>
std::string display_float_impl(Float value) {
  if (auto special = special_float_text(value)) return *special;
  return positional(shortest_digits(value));
}

// Shortest digits, whole values keeping ".0", positional for zero and for
// magnitudes in [lowest_positional, 1e16), else with an exponent.
template <class Float>
std::string shortest_with_fraction_impl(Float value, Float lowest_positional) {
  if (auto special = special_float_text(value)) return *special;
  const ShortestDigits shortest = shortest_digits(value);
  const Float magnitude = std::fabs(value);
  // Zero is below any positive bound, so it is exempted here and comes out as "0.0" instead of
  // "0e0".
  if ((magnitude != 0 && magnitude < lowest_positional) || magnitude >= Float(1e16)) return with_exponent(shortest);
  std::string text = positional(shortest);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string display_float(float value) { return display_float_impl(value); }
std::string display_float(double value) { return display_float_impl(value); }
std::string debug_float(float value) { return shortest_with_fraction_impl(value, 1e-4f); }
std::string debug_float(double value) { return shortest_with_fraction_impl(value, 1e-4); }

std::string shortest_with_fraction(double value, double lowest_positional) {
  return shortest_with_fraction_impl(value, lowest_positional);
}

std::string fixed_decimal(double value, int digits) {
  if (auto special = special_float_text(value)) return *special;
  // The largest double has 309 integer digits, so with a sign and a point there is room for 201
  // decimals.
  char buffer[512];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  return std::string(buffer, written.ptr);
}

}  // namespace quorvel
