/*
 * Checks that saturating_cast and saturating_add stop at the limits of the integer type, where a
 * plain cast would be undefined and a plain unsigned sum would wrap.
 */
#include "quorvel/types/saturating.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace quorvel {
namespace {

TEST(SaturatingTest, FloatToIntegerClampsAndMapsNanToZero) {
  EXPECT_EQ(saturating_cast<std::int32_t>(std::nanf("")), 0);
  // 3e9 is above the 32-bit maximum of 2147483647.
  EXPECT_EQ(saturating_cast<std::int32_t>(3e9f), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturating_cast<std::int32_t>(-3e9f), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturating_cast<std::uint32_t>(-1.5f), 0u);
  EXPECT_EQ(saturating_cast<std::uint32_t>(2.9f), 2u);
  // The fraction is cut toward zero; rounding down would give -3.
  EXPECT_EQ(saturating_cast<std::int64_t>(-2.9), -2);
  EXPECT_EQ(saturating_cast<std::uint64_t>(1e30), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturating_cast<std::uint64_t>(INFINITY), std::numeric_limits<std::uint64_t>::max());
  // Wrapping would give 3 here.
  EXPECT_EQ(saturating_add<std::uint64_t>(std::numeric_limits<std::uint64_t>::max() - 1, 5),
            std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
}  // namespace quorvel
