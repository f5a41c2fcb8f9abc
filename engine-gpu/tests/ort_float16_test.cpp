#include "quorvel/gpu/ort/float16.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

namespace quorvel::ort {
namespace {

// GCC's _Float16 conversion is exact and serves as the reference for every
// one of the 65536 bit patterns.
TEST(WidenFloat16Test, MatchesTheCompilersConversionForEveryBitPattern) {
  for (std::uint32_t bits = 0; bits <= 0xffffu; ++bits) {
    __extension__ const _Float16 half = std::bit_cast<_Float16>(static_cast<std::uint16_t>(bits));
    const float expected = static_cast<float>(half);
    const float widened = widen_float16(static_cast<std::uint16_t>(bits));
    if (std::isnan(expected)) {
      // NaN payloads: the quiet bit may differ between conversions; sign and payload bits must not.
      ASSERT_TRUE(std::isnan(widened)) << bits;
      ASSERT_EQ(std::bit_cast<std::uint32_t>(widened) | 0x00400000u,
                std::bit_cast<std::uint32_t>(expected) | 0x00400000u)
          << bits;
    } else {
      ASSERT_EQ(std::bit_cast<std::uint32_t>(widened), std::bit_cast<std::uint32_t>(expected)) << bits;
    }
  }
}

}  // namespace
}  // namespace quorvel::ort
