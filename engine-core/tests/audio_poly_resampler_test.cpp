/*
 * Tests a rational-rate resampler against SciPy's resample_poly, together with a Kaiser-window
 * filter design. Recorded oracles pin the output to the last bit. The other tests need no files:
 * they check the filter's gain and symmetry, the handling of equal rates and empty input, and the
 * refusal of zero rates and oversized filters.
 */
#include "quorvel/audio/pcen/poly_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "audio_oracle_files.h"

namespace quorvel::audio {
namespace {

TEST(PolyResampler, MatchesScipyResamplePolyBitForBit) {
  for (const auto& [source, target] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {48000, 24000}, {44100, 16000}, {22050, 16000}, {8000, 16000}}) {
    const std::string name = "resample_" + std::to_string(source) + "_" + std::to_string(target);
    const std::vector<float> input = testing::read_audio_oracle(name + "_input");
    const std::vector<float> expected = testing::read_audio_oracle(name + "_output");
    // An empty oracle would let the loop below pass without comparing anything.
    ASSERT_FALSE(input.empty()) << name;
    const auto output = scipy_resample_poly(input, source, target);
    ASSERT_TRUE(output) << output.error().display();
    ASSERT_EQ(output->size(), expected.size()) << name;
    std::size_t differing = 0;
    for (std::size_t index = 0; index < expected.size(); ++index) {
      // Comparing bit patterns tells -0.0 from 0.0, which == does not. Differences are counted so
      // that a mismatch gives one message instead of one per sample.
      if (std::bit_cast<std::uint32_t>((*output)[index]) != std::bit_cast<std::uint32_t>(expected[index])) ++differing;
    }
    EXPECT_EQ(differing, 0u) << name << ": first " << (*output)[0] << " vs " << expected[0];
  }
}

TEST(PolyResampler, DesignsUnitGainFiltersOfTwentyTapsPerRate) {
  const std::vector<float> taps = firwin_kaiser(41, 0.5).value();
  ASSERT_EQ(taps.size(), 41u);
  // The start value 0.0 makes accumulate() sum in double; 0.0f would add single-precision rounding
  // to the result.
  EXPECT_NEAR(std::accumulate(taps.begin(), taps.end(), 0.0), 1.0, 1e-6);
  EXPECT_EQ(taps.front(), taps.back());  // linear phase
  EXPECT_EQ(std::max_element(taps.begin(), taps.end()) - taps.begin(), 20);

  // 48 kHz to 24 kHz: up 1, down 2, 41 taps, half the samples.
  const auto halved = scipy_resample_poly(std::vector<float>(24000, 0.25f), 48000, 24000);
  ASSERT_TRUE(halved);
  ASSERT_EQ(halved->size(), 12000u);
  EXPECT_NEAR((*halved)[6000], 0.25f, 1e-6f);  // unit gain away from the edges
}

TEST(PolyResampler, CopiesEqualRatesAndEmptyInputs) {
  // NaN is unequal to itself, so the copy is checked by element and not as a whole vector.
  const std::vector<float> samples = {0.5f, -0.25f, std::nanf("")};
  const auto same = scipy_resample_poly(samples, 16000, 16000);
  ASSERT_TRUE(same);
  ASSERT_EQ(same->size(), 3u);
  EXPECT_EQ((*same)[0], 0.5f);
  EXPECT_TRUE(std::isnan((*same)[2]));
  const auto empty = scipy_resample_poly({}, 44100, 16000);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(PolyResampler, RefusesZeroRatesAndFiltersAboveTheCap) {
  struct Case {
    std::uint32_t source;
    std::uint32_t target;
    std::string expected;
  };
  // The filter has 20 × max(up, down) + 1 taps once the ratio is reduced. Nothing cancels between
  // 10000019 and 16000, which gives 200000381. The cap of 10485761 is 20 × 524288 + 1, so 524289
  // is the first factor past it.
  const std::vector<Case> cases = {
      {0, 16000, "Failed to resample audio: sample rates must be positive"},
      {16000, 0, "Failed to resample audio: sample rates must be positive"},
      // A prime header rate makes up × down its whole value: 200 million taps.
      {10000019, 16000,
       "Failed to resample audio: resampling from 10000019 Hz to 16000 Hz needs a filter of 200000381 taps, more "
       "than 10485761"},
      {524289, 1,
       "Failed to resample audio: resampling from 524289 Hz to 1 Hz needs a filter of 10485781 taps, more than "
       "10485761"},
  };
  for (const Case& test_case : cases) {
    const auto output = scipy_resample_poly(std::vector<float>(10, 0.0f), test_case.source, test_case.target);
    ASSERT_FALSE(output) << test_case.expected;
    EXPECT_EQ(output.error().display(), test_case.expected);
  }
}

}  // namespace
}  // namespace quorvel::audio
