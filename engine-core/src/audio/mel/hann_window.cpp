/*
 * Builds a raised-cosine window that makes one full turn from first to last sample, hence the
 * division by size - 1.
 */
#include "quorvel/audio/hann_window.h"

#include <cmath>

namespace quorvel::audio {

std::vector<float> symmetric_hann(std::size_t size) {
  constexpr float kTwoPi = 6.2831855f;
  const float last = static_cast<float>(size - 1);
  std::vector<float> window(size);
  for (std::size_t index = 0; index < size; ++index) {
    window[index] = (1.0f - std::cos(static_cast<float>(index) * kTwoPi / last)) * 0.5f;
  }
  return window;
}

}  // namespace quorvel::audio
