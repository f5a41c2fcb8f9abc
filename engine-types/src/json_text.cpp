/*
 * Writes single numbers and strings as JSON text. JSON has no NaN or infinity, so those become
 * null.
 */
#include "quorvel/types/json_text.h"

#include <cmath>

#include "quorvel/types/float_text.h"

namespace quorvel {

std::string json_number(double value) {
  if (!std::isfinite(value)) return "null";
  // Whole values keep a fraction, as in "3.0"; 0.00001 is still positional, while 0.000009 becomes
  // "9e-6".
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

}  // namespace quorvel
