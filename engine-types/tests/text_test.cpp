/*
 * Pins the exact text of the formatting and UTF-8 helpers, mostly with tables of input and
 * expected output. Floats have three written forms, for messages, for debug output and for JSON,
 * which differ in when they use an exponent, in whether a whole number keeps its \".0\" and in how
 * they write values that are not finite. The text tests cover escaping, trimming, lowercasing and
 * the handling of malformed bytes, and the last one covers saturating arithmetic.
 */
#include "quorvel/types/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/types/saturating.h"

namespace quorvel {
namespace {

// The message form uses no exponent at either end of the range and gives whole numbers no \".0\",
// yet keeps the sign of negative zero. For 123456789.0f the stored value is 123456792; the eight
// digits 12345679 are enough to identify it, so the text is those and a zero.
TEST(TextTest, MessageFormOfFloats) {
  const std::vector<std::pair<double, std::string>> doubles = {
      {0.45, "0.45"},        {3.0, "3"},        {1e-6, "0.000001"},  {1e20, "100000000000000000000"},    {-0.0, "-0"},
      {std::nan(""), "NaN"}, {INFINITY, "inf"}, {-INFINITY, "-inf"}, {0.1 + 0.2, "0.30000000000000004"},
  };
  for (const auto& [value, text] : doubles) EXPECT_EQ(display_float(value), text);
  // Shortest in 32 bits, not the widened double's digits; beyond 2^24 the
  // fewest significant digits, then zeros, not the nearest equally long text.
  const std::vector<std::pair<float, std::string>> floats = {
      {0.1f, "0.1"},
      {16777216.0f, "16777216"},
      {123456789.0f, "123456790"},
      {-123456789.0f, "-123456790"},
      {3e38f, "3" + std::string(38, '0')},
      {3.4028235e38f, "34028235" + std::string(31, '0')},
      {1.5e-7f, "0.00000015"},
      {1e-45f, "0." + std::string(44, '0') + "1"},
      {1234.5677f, "1234.5677"},
  };
  for (const auto& [value, text] : floats) EXPECT_EQ(display_float(value), text) << text;
}

// The debug form marks a value as a float by \".0\" or an exponent. It changes to an exponent
// below 1e-4 (0.0001 is written out, 9.9e-5 is not) and from 1e16 up, with no plus sign or padding
// in the exponent.
TEST(TextTest, DebugFormOfFloats) {
  const std::vector<std::pair<float, std::string>> floats = {
      {0.45f, "0.45"},        {3.0f, "3.0"},       {1e-6f, "1e-6"},         {-0.0f, "-0.0"},   {0.0f, "0.0"},
      {std::nanf(""), "NaN"}, {INFINITY, "inf"},   {-INFINITY, "-inf"},     {1e-4f, "0.0001"}, {9.9e-5f, "9.9e-5"},
      {1e16f, "1e16"},        {1.5e17f, "1.5e17"}, {123456.7f, "123456.7"},
  };
  for (const auto& [value, text] : floats) EXPECT_EQ(debug_float(value), text) << text;
  EXPECT_EQ(debug_float(123456789.0f), "123456790.0");  // fewest significant digits, as in messages
  // A double is shortened in 64 bits, so 0.1 stays short here as well.
  EXPECT_EQ(debug_float(0.1), "0.1");
  EXPECT_EQ(debug_float(1e-7), "1e-7");
}

// JSON has no NaN or infinity, so those become null. The lower limit for plain digits is 1e-5, not
// the 1e-4 of the debug form: 1e-5 gives 0.00001, while 1e-5f widens to slightly less and gets an
// exponent. At the upper end 9999999999999998.0 is still plain and 1e16 is not.
TEST(TextTest, JsonNumbers) {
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

TEST(TextTest, JsonStringEscapes) {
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

// Digits are padded with zeros up to the requested count, and NaN ignores the count.
TEST(TextTest, FixedDecimal) {
  EXPECT_EQ(fixed_decimal(12.5, 3), "12.500");
  EXPECT_EQ(fixed_decimal(60, 3), "60.000");
  EXPECT_EQ(fixed_decimal(2.0005, 3), "2.001");  // 2.0005 is stored slightly above the tie
  EXPECT_EQ(fixed_decimal(std::nan(""), 3), "NaN");
}

// Trimming works at both ends and leaves inner blanks alone. An empty text counts as blank, as
// does one made only of white space such as U+0085 or U+1680.
TEST(TextTest, TrimsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_white_space(" \t\r\n\u00a0\u2003name\u3000\u2029"), "name");
  EXPECT_EQ(trim_white_space("\u200bname"), "\u200bname");  // zero-width space is not White_Space
  EXPECT_EQ(trim_white_space("a b"), "a b");
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \u0085\u1680 "));
  EXPECT_FALSE(is_blank(" x "));
}

TEST(TextTest, Utf8ValidationAndLossyDisplay) {
  // clang-format off
  const std::vector<std::pair<std::string, bool>> cases = {
      {"plain", true}, {"caf\xc3\xa9", true}, {"\xf0\x9f\x90\xbe", true},
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xe2\x82", false},          // truncated
      {"\xff", false},
  };
  // clang-format on
  for (const auto& [bytes, valid] : cases) EXPECT_EQ(is_valid_utf8(bytes), valid) << bytes;
  EXPECT_EQ(lossy_utf8("a\xffz"), "a\xEF\xBF\xBDz");
  // A truncated sequence is one replacement; the byte after it starts anew.
  EXPECT_EQ(lossy_utf8("\xe2\x82z"), "\xEF\xBF\xBDz");
  // Two replacements, unlike the truncated sequence above: \xc0 cannot begin a sequence, and \xaf
  // is then a continuation byte with nothing before it.
  EXPECT_EQ(lossy_utf8("\xc0\xaf"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(code_points("a\xc3\xa9\xe2\x82z"), U"a\u00e9\uFFFDz");
}

// The index counts bytes, not characters. A sequence is incomplete when the text ends inside it,
// and invalid when a wrong byte follows; the length given is that of the part that was still
// valid. So \xe2\x82 before z is 2 bytes, while \xed alone is 1, because \xa0 may not follow it.
TEST(TextTest, Utf8ErrorDescriptions) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"caf\xc3\xa9", std::nullopt},
      {"abc\xff", "invalid utf-8 sequence of 1 bytes from index 3"},
      {"a\xe2\x82z", "invalid utf-8 sequence of 2 bytes from index 1"},
      {"ab\xe2\x82", "incomplete utf-8 byte sequence from index 2"},
      {"ab\xf0", "incomplete utf-8 byte sequence from index 2"},
      {"\xed\xa0\x80", "invalid utf-8 sequence of 1 bytes from index 0"},  // surrogate
  };
  for (const auto& [bytes, description] : cases) EXPECT_EQ(utf8_error_description(bytes), description) << bytes;
}

TEST(TextTest, AsciiLowercaseLeavesOtherBytes) {
  EXPECT_EQ(ascii_lowercase("PeRSon"), "person");
  EXPECT_EQ(ascii_lowercase("\xc3\x89LAN \xe2\x84\xaa"), "\xc3\x89lan \xe2\x84\xaa");  // \u00c9, Kelvin sign
}

TEST(TextTest, QuotedDebugFormOfPaths) {
  EXPECT_EQ(path_debug("/models/bird net/a.onnx"), "\"/models/bird net/a.onnx\"");
  EXPECT_EQ(path_debug("a\"b\\c\td\ne\x01"
                       "f\x1b\x7f\xff"),
            "\"a\\\"b\\\\c\\td\\ne\\u{1}f\\u{1b}\\u{7f}\xEF\xBF\xBD\"");
}

TEST(SaturatingTest, FloatToIntegerClampsAndMapsNanToZero) {
  EXPECT_EQ(saturating_cast<std::int32_t>(std::nanf("")), 0);
  EXPECT_EQ(saturating_cast<std::int32_t>(3e9f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturating_cast<std::int32_t>(-3e9f), std::numeric_limits<std::int32_t>::min());
  // A negative value clamps to 0 for an unsigned type, where a plain cast of -1.5 would be
  // undefined.
  EXPECT_EQ(saturating_cast<std::uint32_t>(-1.5f), 0u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(2.9f), 2u);
  EXPECT_EQ(saturating_cast<std::int64_t>(-2.9), -2);
  EXPECT_EQ(saturating_cast<std::uint64_t>(1e30), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint64_t>(INFINITY), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_add<std::uint64_t>(std::numeric_limits<std::uint64_t>::max() - 1, 5),
            std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace quorvel
