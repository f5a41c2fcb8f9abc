#include <cmath>
#include <numbers>

#include "quorvel/audio/pcen/poly_resampler.h"

namespace quorvel::audio {
namespace {

constexpr double kKaiserBeta = 5.0;

// The modified Bessel function I0 as its power series in y = x² / 4, summed
// until a term no longer changes the sum, at most 64 terms.
double bessel_i0_of_quarter_square(double quarter_square) {
  double sum = 1.0;
  double term = 1.0;
  for (int index = 1; index <= 64; ++index) {
    term = term * quarter_square / (static_cast<double>(index) * static_cast<double>(index));
    sum += term;
    if (std::fabs(sum) * 2.220446049250313e-16 >= std::fabs(term)) break;
  }
  return sum;
}

}  // namespace

std::vector<float> firwin_kaiser(std::uint64_t numtaps, double cutoff) {
  const double alpha = 0.5 * static_cast<double>(numtaps - 1);
  const double normaliser = bessel_i0_of_quarter_square(kKaiserBeta * kKaiserBeta / 4.0);
  std::vector<double> taps(numtaps);
  for (std::uint64_t index = 0; index < numtaps; ++index) {
    const double offset = static_cast<double>(index) - alpha;
    const double ideal =
        offset != 0.0 ? std::sin(std::numbers::pi * cutoff * offset) / (offset * std::numbers::pi) : cutoff;
    const double ratio = offset / alpha;
    const double argument = kKaiserBeta * std::sqrt(std::fmax(1.0 - ratio * ratio, 0.0));
    taps[index] = ideal * (bessel_i0_of_quarter_square(argument * argument * 0.25) / normaliser);
  }
  double sum = 0.0;
  for (const double tap : taps) sum += tap;
  std::vector<float> rounded(numtaps);
  for (std::uint64_t index = 0; index < numtaps; ++index) rounded[index] = static_cast<float>(taps[index] / sum);
  return rounded;
}

}  // namespace quorvel::audio
