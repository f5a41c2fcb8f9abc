// The squared Blackman-Harris window that both resamplers' filters use.
#pragma once

namespace quorvel::audio {

// The window at x in [0, 1] (0 and 1 are its ends): the four-term
// Blackman-Harris window (0.35875, 0.48829, 0.14128, 0.01168), squared.
double blackman_harris_squared(double x);

// sin(pi x) / (pi x), 1 at 0.
double normalised_sinc(double x);

}  // namespace quorvel::audio
