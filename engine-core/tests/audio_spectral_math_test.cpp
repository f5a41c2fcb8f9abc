// The inlined spectral arithmetic, bit for bit where it is fixed: bin
// magnitudes against the exact hypotenuse (exact where it is a float, else
// correctly rounded but for halfway cases), min-max normalisation on signed
// zeros and NaN.
#include <gtest/gtest.h>

#include <bit>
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

std::vector<float> magnitudes_of(const std::vector<std::complex<float>>& bins) {
  std::vector<float> magnitudes(bins.size());
  spectral_magnitudes(bins, magnitudes);
  return magnitudes;
}

TEST(SpectralMagnitude, KeepsExactHypotenusesExactOverTheWholeRange) {
  // Pythagorean triples from the smallest subnormal to the largest float:
  // their squares would overflow or vanish in single precision.
  struct Triple {
    float a, b, c;
  };
  std::vector<std::complex<float>> bins;
  std::vector<float> expected;
  for (const Triple triple : {Triple{3, 4, 5}, Triple{5, 12, 13}, Triple{20, 21, 29}}) {
    for (int exponent = -149; std::ldexp(triple.c, exponent) <= std::numeric_limits<float>::max(); ++exponent) {
      bins.emplace_back(std::ldexp(triple.a, exponent), -std::ldexp(triple.b, exponent));
      expected.push_back(std::ldexp(triple.c, exponent));
    }
  }
  EXPECT_EQ(bits_of(magnitudes_of(bins)), bits_of(expected));
}

TEST(SpectralMagnitude, FollowsTheHypotenuseRulesAtTheEdges) {
  const float largest = std::numeric_limits<float>::max();
  struct Case {
    std::complex<float> bin;
    float expected;
  };
  const std::vector<Case> cases = {
      {{-0.0f, 0.0f}, 0.0f},          {{largest, 1.0f}, largest},      {{largest, largest}, kInfinity},
      {{kInfinity, kNan}, kInfinity}, {{kNan, -kInfinity}, kInfinity}, {{-kInfinity, 2.0f}, kInfinity},
      {{kNan, 1.0f}, kNan},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits_of(magnitudes_of({c.bin})), bits_of({c.expected})) << c.bin;
  }
}

// The sign of h² - x, for h² = sum + error exactly (a double-double) and x
// the square of a float or of a point halfway between two.
int side_of(double x, double sum, double error) {
  // x is within a factor of two of the sum whenever the sign is in doubt, so
  // the difference is exact and the error can only decide a tie.
  const double difference = (sum - x) + error;
  return (difference > 0) - (difference < 0);
}

// Finite bins: the magnitude is one of the two floats around the exact
// hypotenuse h, and the correctly rounded one unless h² lies within 2^-50 of
// the square of the point halfway between them (rounded twice).
TEST(SpectralMagnitude, IsCorrectlyRoundedButForHalfwayCases) {
  // Bins found to lie that close to a halfway point, whose magnitude is the
  // float on the other side of it.
  std::vector<std::complex<float>> bins = {
      {std::bit_cast<float>(0x3f890b20u), std::bit_cast<float>(0x39bb4e0eu)},
      {std::bit_cast<float>(0x3f822bc3u), std::bit_cast<float>(0x39b68c48u)},
      {std::bit_cast<float>(0x3f9a5356u), std::bit_cast<float>(0x39c6c3b8u)},
      {std::bit_cast<float>(0x3fa86befu), std::bit_cast<float>(0x39cfa4ceu)},
  };
  const std::size_t halfway_bins = bins.size();
  std::mt19937 random(5);
  std::uniform_int_distribution<std::uint32_t> any_bits;
  while (bins.size() < 20000) {
    const auto re = std::bit_cast<float>(any_bits(random));
    const auto im = std::bit_cast<float>(any_bits(random));
    if (std::isfinite(re) && std::isfinite(im)) bins.emplace_back(re, im);
  }
  const std::vector<float> magnitudes = magnitudes_of(bins);
  std::size_t rounded_past_halfway = 0;
  for (std::size_t index = 0; index < bins.size(); ++index) {
    const float magnitude = magnitudes[index];
    if (magnitude == 0.0f || std::isinf(magnitude)) continue;  // the edges have their own test
    SCOPED_TRACE(::testing::Message() << "bin " << bins[index] << ", magnitude " << magnitude);
    // h² exactly: the squares are exact in double precision, their sum is
    // kept as a double-double.
    const auto re = static_cast<double>(bins[index].real());
    const auto im = static_cast<double>(bins[index].imag());
    const double sum = re * re + im * im;
    const double im_part = sum - re * re;
    const double error = (re * re - (sum - im_part)) + (im * im - im_part);
    const double below = std::nextafter(magnitude, 0.0f);
    const double above = std::nextafter(magnitude, kInfinity);
    EXPECT_GT(side_of(below * below, sum, error), 0) << "the hypotenuse is below the float under the magnitude";
    EXPECT_LT(side_of(above * above, sum, error), 0) << "the hypotenuse is above the float over the magnitude";
    for (const double neighbour : {below, above}) {
      const double halfway = (neighbour + magnitude) / 2.0;  // exact
      const int side = side_of(halfway * halfway, sum, error);
      if (neighbour < magnitude ? side >= 0 : side <= 0) continue;  // rounded to the nearer float
      ++rounded_past_halfway;
      EXPECT_LE(std::abs((sum - halfway * halfway) + error), 0x1p-50 * halfway * halfway) << "not a halfway case";
    }
  }
  EXPECT_EQ(rounded_past_halfway, halfway_bins);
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
