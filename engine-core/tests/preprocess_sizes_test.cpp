/*
 * Checks the size arithmetic used before resizing and before allocating a tensor. The tables pair
 * ordinary sizes with extremes near the 32-bit limit, where a narrower product or a missing clamp
 * would show. Fractions are dropped rather than rounded, and a side that would become 0 is raised
 * to 1.
 */
#include "quorvel/core/preprocess/preprocess_sizes.h"

#include <gtest/gtest.h>

namespace quorvel::preprocess {
namespace {

TEST(MinMaxSideDims, ShortSideToMinimumUnlessLongSidePassesMaximum) {
  // For 1000x500 the short side would need 800, making the long side 1600. That passes 1333, so
  // the long side is set to 1333 and the short one becomes 500 × 1333 / 1000 = 666.5, cut to 666.
  const struct {
    std::uint32_t width, height, min_side, max_side;
    ImageSize expected;
  } cases[] = {
      {1000, 500, 800, 1333, {1333, 666}},  // 1600 > 1333: long side capped
      {500, 1000, 800, 1333, {666, 1333}},
      {600, 600, 800, 1333, {800, 800}},
      {1000, 750, 800, 1333, {1066, 800}},  // 1066 fits: short side is the minimum
      {100000, 1, 800, 1333, {1333, 1}},    // 1333 × 1 / 100000 rounds down to 0, raised to 1
      {4000000000u, 3000000000u, 4000000000u, 4294967295u, {4294967295u, 3221225471u}},  // 64-bit products
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(min_max_side_dims(test_case.width, test_case.height, test_case.min_side, test_case.max_side),
              test_case.expected)
        << test_case.width << "x" << test_case.height;
  }
}

TEST(TorchvisionShorterSideDims, ScalesTheLongerSideInFloatsAndTruncates) {
  // For 640x480 the longer side becomes 640 × 256 / 480 = 341.3, cut to 341.
  const struct {
    std::uint32_t width, height, size;
    ImageSize expected;
    // clang-format off
  } cases[] = {
      {640, 480, 256, {341, 256}},
      {480, 640, 256, {256, 341}},
      {300, 300, 224, {224, 224}},
      {300, 200, 256, {384, 256}},
      {1000, 1, 0, {1, 1}},                          // both sides raised to 1
      {4294967295u, 1, 2, {4294967295u, 2}},       // saturates
  };
  // clang-format on
  for (const auto& test_case : cases) {
    EXPECT_EQ(torchvision_shorter_side_dims(test_case.width, test_case.height, test_case.size), test_case.expected)
        << test_case.width << "x" << test_case.height;
  }
}

TEST(CheckedTensorLen3hw, CountsThreePlanesOrReportsTheOverflow) {
  const Result<std::size_t> small = checked_tensor_len_3hw(480, 640);
  ASSERT_TRUE(small.has_value());
  EXPECT_EQ(*small, 921600u);
  // Three times 1431655765 is 4294967295, so the count is 4294967295 squared, which still fits in
  // 64 bits. One more in the second argument would pass 2^64.
  const Result<std::size_t> largest = checked_tensor_len_3hw(4294967295u, 1431655765u);
  ASSERT_TRUE(largest.has_value());
  EXPECT_EQ(*largest, 18446744065119617025u);

  const Result<std::size_t> overflow = checked_tensor_len_3hw(4294967295u, 4294967295u);
  ASSERT_FALSE(overflow.has_value());
  EXPECT_EQ(overflow.error().display(),
            "Failed to decode image: image tensor size overflows the machine word: 3x4294967295x4294967295");
}

}  // namespace
}  // namespace quorvel::preprocess
