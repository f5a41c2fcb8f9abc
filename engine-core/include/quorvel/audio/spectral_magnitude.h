// Magnitudes of FFT bins, as the system's hypotenuse function gives them.
#pragma once

#include <complex>
#include <span>

namespace quorvel::audio {

// out[k] = √(re² + im²) of bins[k] without intermediate overflow. The squares
// of two floats and their sum cannot overflow or lose bits in double
// precision, so this is std::hypot's single-precision result (glibc computes
// hypotf this very way) without a library call per bin, in a loop that
// vectorises. Bins with a part that is not finite keep std::hypot's rules (an
// infinite part wins over a NaN). Precondition: out.size() <= bins.size().
void spectral_magnitudes(std::span<const std::complex<float>> bins, std::span<float> out);

}  // namespace quorvel::audio
