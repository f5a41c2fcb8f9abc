/*
 * Checks the JSON text of numbers and strings, where each table row gives the exact expected
 * characters.
 */
#include "quorvel/types/json_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

// Whole numbers keep ".0", and NaN and the infinities become null because JSON has no number for
// them. Exponents start below 1e-5 and from 1e16, so 1e-5 is written out but its float neighbour,
// slightly smaller once widened, is not.
TEST(JsonTextTest, JsonNumbers) {
  // clang-format off
  const std::vector<std::pair<double, std::string>> numbers = {
      {0.9f, "0.8999999761581421"},  // the single-precision value, widened
      {1.0, "1.0"}, {-0.0, "-0.0"}, {0.0, "0.0"}, {0.5, "0.5"}, {123.0, "123.0"},
      {1e-5, "0.00001"}, {1e-5f, "9.999999747378752e-6"}, {1e-7, "1e-7"}, {1.5e-6, "1.5e-6"}, {-2e-6, "-2e-6"},
      {2.5e16, "2.5e16"}, {1e16, "1e16"}, {9999999999999998.0, "9999999999999998.0"},
      {3.4028234663852886e38, "3.4028234663852886e38"},
      {std::nan(""), "null"}, {INFINITY, "null"}, {-INFINITY, "null"},
  };
  // clang-format on
  for (const auto& [value, text] : numbers) EXPECT_EQ(json_number(value), text) << text;
}

TEST(JsonTextTest, JsonStringEscapes) {
  // The row of control characters passes its length of 4, since the leading zero byte would
  // otherwise end the string at once.
  const std::vector<std::pair<std::string, std::string>> strings = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\0\x01\x1a\x1f", 4), "\"\\u0000\\u0001\\u001a\\u001f\""},
      {"a/b\x7f\x20", "\"a/b\x7f \""},               // solidus, DEL and blank stay raw
      {"caf\u00e9 \u2014", "\"caf\u00e9 \u2014\""},  // non-ASCII stays UTF-8
  };
  for (const auto& [text, quoted] : strings) EXPECT_EQ(json_string(text), quoted) << quoted;
}

}  // namespace
}  // namespace quorvel
