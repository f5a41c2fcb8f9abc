// Magnitudes of FFT bins, as the system's hypotenuse function gives them.
#pragma once

#include <cmath>
#include <complex>
#include <span>

namespace quorvel::audio {

// out[k] = √(re² + im²) of bins[k] without intermediate overflow. The squares
// of two floats and their sum cannot overflow or lose bits in double
// precision, so this is std::hypot's single-precision result (glibc computes
// hypotf this very way) without a library call per bin, in a loop that
// vectorises. Bins with a part that is not finite keep std::hypot's rules (an
// infinite part wins over a NaN). Precondition: out.size() <= bins.size().
inline void spectral_magnitudes(std::span<const std::complex<float>> bins, std::span<float> out) {
  for (std::size_t bin = 0; bin < out.size(); ++bin) {
    const auto re = static_cast<double>(bins[bin].real());
    const auto im = static_cast<double>(bins[bin].imag());
    out[bin] = static_cast<float>(std::sqrt(re * re + im * im));
  }
  for (std::size_t bin = 0; bin < out.size(); ++bin) {
    if (!std::isfinite(out[bin])) out[bin] = std::hypot(bins[bin].real(), bins[bin].imag());
  }
}

}  // namespace quorvel::audio
