// The fill value of high bands: the k-th smallest of a spectrogram's values,
// found by counting their keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "audio/mel/kth_smallest.h"
#include "quorvel/types/stop_scope.h"
#include "stop_at_ask.h"

namespace quorvel::audio {
namespace {

// The reference answer, with k counted from 1. The values are taken by copy because
// std::nth_element reorders them, and the caller's rows still view the original.
float nth_element_of(std::vector<float> values, std::size_t k) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k - 1), values.end());
  return values[k - 1];
}

TEST(KthSmallest, FindsWhatNthElementFindsAcrossRows) {
  std::mt19937 random(53);
  std::normal_distribution<float> decibels(-40.0f, 20.0f);
  std::vector<float> spread(3000);
  for (float& value : spread) value = decibels(random);
  // A floor many values were raised to, as after the decibel conversion.
  std::vector<float> floored = spread;
  // With a mean of -40 and a deviation of 20, roughly three in ten values fall below -50, so many
  // ranks share one value.
  for (float& value : floored) value = std::max(value, -50.0f);
  const float tiny = std::numeric_limits<float>::denorm_min();
  struct Case {
    std::string name;
    std::vector<float> values;
  };
  const Case cases[] = {
      {"spread", spread},
      {"ties at a floor", floored},
      {"one value", {7.5f}},
      {"signs, infinities and denormals",
       {3.0f, -tiny, tiny, -std::numeric_limits<float>::infinity(), 1e-30f, -1e30f,
        std::numeric_limits<float>::infinity(), -2.0f, 0.5f}},
  };
  for (const Case& c : cases) {
    // The values cut into rows of unequal length.
    const std::span<const float> all(c.values);
    std::vector<std::span<const float>> rows;
    // Row lengths vary with the start: 7, 9, 8, 11 and so on. The step and the length must use the
    // same expression, or rows would overlap or leave gaps; the last row is cut to what remains.
    for (std::size_t first = 0; first < all.size(); first += 7 + first % 5) {
      rows.push_back(all.subspan(first, std::min<std::size_t>(7 + first % 5, all.size() - first)));
    }
    // Small cases try every k, while 3000 values are sampled in steps of 76.
    for (std::size_t k = 1; k <= c.values.size(); k += 1 + c.values.size() / 40) {
      const Result<float> found = kth_smallest(rows, k);
      ASSERT_TRUE(found) << c.name;
      EXPECT_EQ(*found, nth_element_of(c.values, k)) << c.name << ", k " << k;
    }
  }
}

// The two zeros compare equal, so only the sign bit shows which one was found.
TEST(KthSmallest, NegativeZeroCountsAsSmallerThanZero) {
  const std::vector<float> values = {0.0f, -0.0f, 1.0f};
  const std::vector<std::span<const float>> rows = {values};
  EXPECT_TRUE(std::signbit(*kth_smallest(rows, 1)));
  EXPECT_FALSE(std::signbit(*kth_smallest(rows, 2)));
}

TEST(KthSmallest, StopsWhenItsScopeAsks) {
  const std::vector<float> values(1 << 20, 1.0f);
  const std::vector<std::span<const float>> rows = {values};
  // The scope must be alive during the call, since kth_smallest takes no stop argument. A stop has
  // to surface as an error, not as a value from a partial count.
  const testing::ScopedStopAtAsk scope(3);
  const Result<float> found = kth_smallest(rows, 10);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), stopped_error());
}

}  // namespace
}  // namespace quorvel::audio
