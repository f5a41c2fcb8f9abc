#include "quorvel/audio/spectral_magnitude.h"

#include <cmath>

namespace quorvel::audio {

// Built without errno handling (see CMakeLists.txt): a square root of a sum of
// squares is never negative, and without the errno check per value the loop
// vectorises. The results are the same.
void spectral_magnitudes(std::span<const std::complex<float>> bins, std::span<float> out) {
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
