/*
 * Checks a grid that places model clips of a fixed length on a recording with another sample rate.
 * Boundary k is k * clip samples * source rate / model rate, computed as an exact fraction and
 * rounded to the nearest sample with ties to even. Clip ranges, the number of complete clips and
 * the analyzed duration all follow from these boundaries. Inputs for which no boundary exists come
 * back as errors with fixed texts.
 */
#include "quorvel/audio/pcen/clip_grid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace quorvel::audio {
namespace {

// The boundaries are multiples of 7.5: 7.5 rounds to 8 and 22.5 to 22, both even. Each is rounded
// from the exact product, so errors do not add up as they would when stepping by a rounded length.
TEST(PcenClipGrid, FollowsTheExactRationalGridWithTiesToEven) {
  const PcenClipGrid grid(5, 2);  // N / D = 5 × 3 / 2 = 7.5 at a source rate of 3
  std::vector<std::uint64_t> boundaries;
  for (std::uint64_t clip = 0; clip <= 4; ++clip) {
    const auto boundary = grid.source_clip_boundary(clip, 3);
    ASSERT_TRUE(boundary) << boundary.error().display();
    boundaries.push_back(*boundary);
  }
  EXPECT_EQ(boundaries, (std::vector<std::uint64_t>{0, 8, 15, 22, 30}));
  const auto range = grid.source_clip_range(2, 3);
  ASSERT_TRUE(range);
  EXPECT_EQ(*range, (std::pair<std::uint64_t, std::uint64_t>{15, 22}));

  // Clips end at 8, 15 and 22, so 22 samples hold three, 21 hold two and 7 hold none.
  for (const auto& [samples, clips] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{22, 3}, {21, 2}, {7, 0}}) {
    const auto count = grid.complete_source_clip_count(samples, 3);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, clips) << samples << " samples";
  }
}

// The leading clips, one by one, whose range is not empty and ends within the samples.
std::uint64_t brute_force_count(const PcenClipGrid& grid, std::uint64_t samples, std::uint32_t source_rate) {
  std::uint64_t clip = 0;
  while (true) {
    const auto range = grid.source_clip_range(clip, source_rate);
    // An empty range ends the count too. With N / D = 2 / 3 the boundaries are 0, 1 and 1, so clip
    // 1 is empty and the count stays at 1 however many samples follow.
    if (!range || range->second > samples || range->second <= range->first) return clip;
    ++clip;
  }
}

// Trying all ratios from 1/40 to 40 covers clips shorter than one sample, where rounding creates
// empty ranges, as well as exact ties.
TEST(PcenClipGrid, ClosedFormCountEqualsBruteForce) {
  for (std::uint32_t numerator = 1; numerator <= 40; ++numerator) {
    for (std::uint32_t denominator = 1; denominator <= 40; ++denominator) {
      const PcenClipGrid grid(1, denominator);  // N = 1 × numerator
      for (std::uint64_t samples = 0; samples <= 120; ++samples) {
        const auto count = grid.complete_source_clip_count(samples, numerator);
        ASSERT_TRUE(count);
        ASSERT_EQ(*count, brute_force_count(grid, samples, numerator))
            << "N " << numerator << " D " << denominator << " a " << samples;
      }
    }
  }
}

TEST(PcenClipGrid, AnalyzedDurationIsTheCoveredPartOfTheRecording) {
  const PcenClipGrid grid(48000, 16000);  // 3 s clips
  struct Case {
    std::uint64_t clips;
    float decoded;
    float expected;
  };
  // Two clips of 3 s cover 6 of 7.25 s. Three would cover 9 s, so the result is limited to the
  // decoded 8.5 s.
  for (const Case& test_case :
       std::vector<Case>{{0, 2.5f, 0.0f}, {2, 7.25f, 6.0f}, {3, 8.5f, 8.5f}, {1, -0.0f, -0.0f}}) {
    const auto seconds = grid.analyzed_source_duration_s(test_case.clips, 44100, test_case.decoded);
    ASSERT_TRUE(seconds) << seconds.error().display();
    EXPECT_EQ(*seconds, test_case.expected) << test_case.clips << " clips";
  }
}

// Covers zero rates, a zero clip length and overflow at two widths. Twice the largest 64-bit value
// still fits in 128 bits but not in the 64-bit result. With that value as both clip index and clip
// length, the product with the rate exceeds 128 bits as well.
TEST(PcenClipGrid, RefusesImpossibleGridsWithTheirTexts) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const PcenClipGrid grid(5, 2);
  const PcenClipGrid no_model_rate(5, 0);
  const PcenClipGrid empty_clips(0, 2);
  const PcenClipGrid huge_clips(kMax, 1);
  struct Case {
    const char* name;
    Result<std::uint64_t> result;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"zero source rate", grid.source_clip_boundary(1, 0),
       "PCEN sample rates must be positive, got source 0 and model 2"},
      {"zero model rate", no_model_rate.complete_source_clip_count(10, 3),
       "PCEN sample rates must be positive, got source 3 and model 0"},
      {"zero clip length", empty_clips.source_clip_boundary(1, 3), "PCEN clip sample count must be positive"},
      {"boundary beyond 64 bits", huge_clips.source_clip_boundary(2, 1), "PCEN source clip boundary overflowed usize"},
      {"boundary beyond 128 bits", huge_clips.source_clip_boundary(kMax, 4294967295u),
       "PCEN source clip boundary overflowed u128"},
  };
  for (const Case& test_case : cases) {
    ASSERT_FALSE(test_case.result) << test_case.name;
    EXPECT_EQ(test_case.result.error().display(), "Audio preprocessing error: " + test_case.expected) << test_case.name;
  }

  // A range needs the boundary of the following clip, and the largest index has no successor.
  const auto last_clip = grid.source_clip_range(kMax, 3);
  ASSERT_FALSE(last_clip);
  EXPECT_EQ(last_clip.error().display(), "Audio preprocessing error: PCEN source clip index overflowed usize");
  const auto bad_duration = grid.analyzed_source_duration_s(1, 3, std::numeric_limits<float>::infinity());
  ASSERT_FALSE(bad_duration);
  EXPECT_EQ(bad_duration.error().display(),
            "Audio preprocessing error: PCEN decoded duration must be finite and nonnegative, got inf");
  const auto no_denominator = round_rational_ties_even(7, 0);
  ASSERT_FALSE(no_denominator);
  EXPECT_EQ(no_denominator.error().display(),
            "Audio preprocessing error: rational rounding denominator must be positive");
}

// 15/2 and 45/2 are ties that go to the even neighbours 8 and 22, while 7/3 and 8/3 go to the
// nearest integer.
TEST(PcenClipGrid, RoundsRationalsToNearestWithTiesToEven) {
  struct Case {
    std::uint64_t numerator;
    std::uint64_t denominator;
    std::uint64_t expected;
  };
  for (const Case& test_case :
       std::vector<Case>{{15, 2, 8}, {45, 2, 22}, {5, 2, 2}, {7, 3, 2}, {8, 3, 3}, {0, 5, 0}, {10, 5, 2}}) {
    const auto rounded = round_rational_ties_even(test_case.numerator, test_case.denominator);
    ASSERT_TRUE(rounded);
    EXPECT_EQ(static_cast<std::uint64_t>(*rounded), test_case.expected)
        << test_case.numerator << "/" << test_case.denominator;
  }
}

}  // namespace
}  // namespace quorvel::audio
