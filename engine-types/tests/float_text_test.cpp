/*
 * Checks three ways of writing floats as text: a message form that never uses an exponent, a debug
 * form that does for very small and large values, and a form with a fixed number of decimals. The
 * first two use the fewest digits that identify the value in its own width, so float and double
 * are tested separately.
 */
#include "quorvel/types/float_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

TEST(FloatTextTest, MessageFormOfFloats) {
  // 1e20 is written out in full, negative zero keeps its sign, and 0.1 + 0.2 needs 17 digits to
  // differ from 0.3.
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
  // 123456789.0f is stored as 123456792; the eight digits 12345679 are enough to identify it, and
  // a zero fills the last place.
  for (const auto& [value, text] : floats) EXPECT_EQ(display_float(value), text) << text;
}

TEST(FloatTextTest, DebugFormOfFloats) {
  // Whole values keep ".0". Exponents start below 1e-4 and from 1e16: 0.0001 stays plain, while
  // 9.9e-5 does not.
  const std::vector<std::pair<float, std::string>> floats = {
      {0.45f, "0.45"},        {3.0f, "3.0"},       {1e-6f, "1e-6"},         {-0.0f, "-0.0"},   {0.0f, "0.0"},
      {std::nanf(""), "NaN"}, {INFINITY, "inf"},   {-INFINITY, "-inf"},     {1e-4f, "0.0001"}, {9.9e-5f, "9.9e-5"},
      {1e16f, "1e16"},        {1.5e17f, "1.5e17"}, {123456.7f, "123456.7"},
  };
  for (const auto& [value, text] : floats) EXPECT_EQ(debug_float(value), text) << text;
  EXPECT_EQ(debug_float(123456789.0f), "123456790.0");  // fewest significant digits, as in messages
  EXPECT_EQ(debug_float(0.1), "0.1");
  EXPECT_EQ(debug_float(1e-7), "1e-7");
}

TEST(FloatTextTest, FixedDecimal) {
  EXPECT_EQ(fixed_decimal(12.5, 3), "12.500");
  EXPECT_EQ(fixed_decimal(60, 3), "60.000");
  EXPECT_EQ(fixed_decimal(2.0005, 3), "2.001");  // 2.0005 is stored slightly above the tie
  // NaN has no decimals to pad, so the requested count has no effect.
  EXPECT_EQ(fixed_decimal(std::nan(""), 3), "NaN");
}

}  // namespace
}  // namespace quorvel
