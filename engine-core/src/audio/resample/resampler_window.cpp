/*
 * Supplies the window and the sinc that low_pass_taps multiplies to get its filter weights.
 */
#include "quorvel/audio/resampler_window.h"

#include <cmath>
#include <numbers>

namespace quorvel::audio {

double blackman_harris_squared(double x) {
  constexpr double kTwoPi = 2.0 * std::numbers::pi;
  // x runs from 0 to 1 across the window, which peaks at 1 for x = 0.5.
  const double window = 0.35875 - 0.48829 * std::cos(kTwoPi * x) + 0.14128 * std::cos(2.0 * kTwoPi * x) -
                        0.01168 * std::cos(3.0 * kTwoPi * x);
  return window * window;
}

double normalised_sinc(double x) {
  // The limit at 0, where the quotient would be 0 / 0.
  if (x == 0.0) return 1.0;
  const double angle = std::numbers::pi * x;
  return std::sin(angle) / angle;
}

}  // namespace quorvel::audio
