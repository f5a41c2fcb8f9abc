/*
 * Checks two conversions of a nanosecond count: milliseconds keep the fraction, whole microseconds
 * cut it off.
 */
#include "quorvel/types/duration.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel {
namespace {

using std::chrono::nanoseconds;

struct DurationCase {
  nanoseconds duration;
  double milliseconds;
  std::uint64_t microseconds;
};

TEST(DurationTest, ScalesToMillisecondsAndDropsPartialMicroseconds) {
  // 2'000'001'999 ns is 2'000'001.999 microseconds and must give 2'000'001, where rounding would
  // give 2'000'002.
  const std::vector<DurationCase> cases = {
      {nanoseconds(0), 0.0, 0},
      {nanoseconds(999), 0.000999, 0},
      {nanoseconds(1'500'000'000), 1500.0, 1'500'000},
      {nanoseconds(2'000'001'999), 2000.001999, 2'000'001},
      {nanoseconds(86'400'000'000'001), 86'400'000.000001, 86'400'000'000},
  };
  for (const DurationCase& c : cases) {
    // Compared within a few units in the last place, since most such fractions have no exact
    // binary form.
    EXPECT_DOUBLE_EQ(duration_ms(c.duration), c.milliseconds) << c.duration.count();
    EXPECT_EQ(duration_us(c.duration), c.microseconds) << c.duration.count();
  }
}

}  // namespace
}  // namespace quorvel
