#include <cmath>
#include <numbers>

#include "quorvel/audio/pcen/poly_resampler.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/checked_blocks.h"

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

// Tap `index` of the windowed sinc, before normalisation.
double kaiser_tap(std::size_t index, double alpha, double cutoff, double normaliser) {
  const double offset = static_cast<double>(index) - alpha;
  const double ideal =
      offset != 0.0 ? std::sin(std::numbers::pi * cutoff * offset) / (offset * std::numbers::pi) : cutoff;
  const double ratio = offset / alpha;
  const double argument = kKaiserBeta * std::sqrt(std::fmax(1.0 - ratio * ratio, 0.0));
  return ideal * (bessel_i0_of_quarter_square(argument * argument * 0.25) / normaliser);
}

}  // namespace

Result<std::vector<float>> firwin_kaiser(std::uint64_t numtaps, double cutoff) {
  const double alpha = 0.5 * static_cast<double>(numtaps - 1);
  const double normaliser = bessel_i0_of_quarter_square(kKaiserBeta * kKaiserBeta / 4.0);
  // Millions of taps, each a power series: designed and rounded a checked
  // block at a time, into buffers reserved, not filled.
  std::vector<double> taps = reserved_vector<double>(static_cast<std::size_t>(numtaps));
  if (auto designed = for_each_checked_block(static_cast<std::size_t>(numtaps), kItemsPerStopCheck,
                                             [&](std::size_t first, std::size_t end) {
                                               for (std::size_t index = first; index < end; ++index) {
                                                 taps.push_back(kaiser_tap(index, alpha, cutoff, normaliser));
                                               }
                                             });
      !designed) {
    return std::move(designed).error();
  }
  double sum = 0.0;
  for (const double tap : taps) sum += tap;
  std::vector<float> rounded = reserved_vector<float>(static_cast<std::size_t>(numtaps));
  if (auto done = for_each_checked_block(static_cast<std::size_t>(numtaps), kItemsPerStopCheck,
                                         [&](std::size_t first, std::size_t end) {
                                           for (std::size_t index = first; index < end; ++index) {
                                             rounded.push_back(static_cast<float>(taps[index] / sum));
                                           }
                                         });
      !done) {
    return std::move(done).error();
  }
  return rounded;
}

}  // namespace quorvel::audio
