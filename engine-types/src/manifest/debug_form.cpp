/*
 * Turns single manifest values into debug text. Numbers and flags come out bare, strings in double
 * quotes and pairs through display_pair.
 */
#include "quorvel/types/manifest/debug_form.h"

#include "quorvel/types/float_text.h"

namespace quorvel {

std::string debug_value(std::uint32_t value) { return std::to_string(value); }
std::string debug_value(std::uint64_t value) { return std::to_string(value); }
std::string debug_value(bool value) { return value ? "true" : "false"; }
std::string debug_value(float value) { return debug_float(value); }
std::string debug_value(double value) { return debug_float(value); }

std::string debug_value(std::string_view text) {
  std::string quoted = "\"";
  for (char c : text) {
    // Only these two get a backslash; a line break in the text stays a raw line break.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string debug_value(const UnsignedPair& pair) { return display_pair(pair); }

}  // namespace quorvel
