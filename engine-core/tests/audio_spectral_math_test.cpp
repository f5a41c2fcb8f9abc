// The inlined spectral arithmetic, bit for bit: bin magnitudes against
// std::hypot, min-max normalisation on signed zeros and NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <random>
#include <vector>

#include "audio/cached_spectrogram/min_max_normalise.h"
#include "audio_test_support.h"
#include "quorvel/audio/spectral_magnitude.h"

namespace quorvel::audio {
namespace {

using testing::bits_of;

constexpr float kInfinity = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

TEST(SpectralMagnitude, EqualsHypotBitForBit) {
  const float largest = std::numeric_limits<float>::max();
  const float tiniest = std::numeric_limits<float>::denorm_min();
  std::vector<std::complex<float>> bins = {
      {3, 4},           {-0.0f, 0.0f},    {largest, largest}, {largest, 1},       {tiniest, tiniest},
      {1e-30f, 1e-30f}, {1e30f, -1e-30f}, {kInfinity, kNan},  {kNan, -kInfinity}, {kNan, 1},
      {-kInfinity, 2},  {0.1f, 0.2f},     {-7.25f, 1e-8f}};
  std::mt19937 random(5);
  std::uniform_int_distribution<std::uint32_t> any_bits;
  while (bins.size() < 20000) {
    const auto re = std::bit_cast<float>(any_bits(random));
    const auto im = std::bit_cast<float>(any_bits(random));
    if (std::isfinite(re) && std::isfinite(im)) bins.emplace_back(re, im);
  }
  std::vector<float> magnitudes(bins.size());
  spectral_magnitudes(bins, magnitudes);
  std::vector<float> expected;
  for (const std::complex<float>& bin : bins) expected.push_back(std::hypot(bin.real(), bin.imag()));
  EXPECT_EQ(bits_of(magnitudes), bits_of(expected));
}

TEST(MinMaxNormalise, PassesNanOverAndKeepsTheFirstOfEqualExtremes) {
  struct Case {
    std::vector<float> values;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {{1.0f, 3.0f, 2.0f}, {0.0f, 1.0f, 0.5f}},
      {{0.0f, -0.0f, 2.0f}, {0.0f, -0.0f, 1.0f}},  // +0 met first is the minimum: -0 - +0 stays -0
      {{-0.0f, 0.0f, 2.0f}, {0.0f, 0.0f, 1.0f}},   // -0 met first is the minimum: +0 - -0 is +0
      {{kNan, 1.0f, 3.0f}, {kNan, 0.0f, 1.0f}},    // NaN is passed over and stays NaN
      {{1.0f, kNan, -1.0f}, {1.0f, kNan, 0.0f}},
      {{-0.0f, -0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},  // nothing above the minimum: all zero
      {{5.0f, 5.0f}, {0.0f, 0.0f}},
      {{kNan, kNan}, {0.0f, 0.0f}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<float> normalised = c.values;
    normalise_min_max(normalised);
    EXPECT_EQ(bits_of(normalised), bits_of(c.expected)) << ::testing::PrintToString(c.values);
  }
}

}  // namespace
}  // namespace quorvel::audio
