/*
 * Tabulates a Blackman-Harris-squared windowed sinc at 256 positions per input sample, plus the
 * neighbours that cubic interpolation needs, and finds where an output's fraction falls in it. The
 * constructor computes in double precision, scales, then stores single-precision taps; sinc_phase
 * turns a remainder into a table step and four weights.
 */
#include "audio/resample/sinc_table.h"

#include <algorithm>
#include <cmath>

#include "quorvel/audio/resampler_window.h"

namespace quorvel::audio {
namespace {

// The windowed sinc at `offset` input samples from its centre.
double kernel(double offset, double cutoff) {
  // The extra positions reach past the window, such as tap 0 at position 257, offset about
  // 256.004; they must be 0.
  if (std::abs(offset) >= static_cast<double>(kSincHalfTaps)) return 0.0;
  const double window_position = (offset + static_cast<double>(kSincHalfTaps)) / static_cast<double>(kSincTaps);
  return normalised_sinc(cutoff * offset) * blackman_harris_squared(window_position);
}

}  // namespace

SincTable::SincTable(double cutoff) {
  std::vector<double> table(static_cast<std::size_t>(kSincTaps * kSincPositions));
  double total = 0.0;
  for (std::int64_t tap = 0; tap < kSincTaps; ++tap) {
    for (std::int64_t position = -1; position <= kSincOversampling + 1; ++position) {
      const double offset =
          static_cast<double>(position) / kSincOversampling + static_cast<double>(kSincHalfTaps - 1 - tap);
      const double value = kernel(offset, cutoff);
      table[static_cast<std::size_t>(tap * kSincPositions + position + 1)] = value;
      // Positions -1, 256 and 257 repeat points of neighbouring taps, so counting them would weigh
      // those points twice.
      if (position >= 0 && position < kSincOversampling) total += value;
    }
  }
  const double scale = static_cast<double>(kSincOversampling) / total;
  taps_.resize(table.size());
  std::transform(table.begin(), table.end(), taps_.begin(),
                 [scale](double value) { return static_cast<float>(value * scale); });

  std::vector<double> column_gains(static_cast<std::size_t>(kSincPositions), 0.0);
  for (std::size_t index = 0; index < taps_.size(); ++index) {
    column_gains[index % kSincPositions] += std::abs(static_cast<double>(taps_[index]));
  }
  gain_bound_ = *std::max_element(column_gains.begin(), column_gains.end());
}

SincPhase sinc_phase(std::uint64_t remainder, std::uint64_t output_step) {
  // The table position of the fraction, split into the whole table step and
  // the cubic interpolation parameter within it.
  const double scaled = static_cast<double>(remainder) * kSincOversampling / static_cast<double>(output_step);
  SincPhase phase;
  // The cap keeps step + 2 inside the table even if scaled rounds up to 256. Remainder 1 of 160
  // gives scaled 1.6, step 1, t 0.6 and weights -0.056, 0.448, 0.672, -0.064, which sum to 1.
  phase.step = std::min<std::int64_t>(static_cast<std::int64_t>(scaled), kSincOversampling - 1);
  const double t = scaled - static_cast<double>(phase.step);
  phase.weights[0] = -t * (t - 1.0) * (t - 2.0) / 6.0;
  phase.weights[1] = (t + 1.0) * (t - 1.0) * (t - 2.0) / 2.0;
  phase.weights[2] = -(t + 1.0) * t * (t - 2.0) / 2.0;
  phase.weights[3] = (t + 1.0) * t * (t - 1.0) / 6.0;
  phase.on_position = t == 0.0;
  return phase;
}

}  // namespace quorvel::audio
