#include "audio/cached_spectrogram/min_max_normalise.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quorvel::audio {

void normalise_min_max(std::span<float> values) {
  float lowest = std::numeric_limits<float>::infinity();
  for (const float value : values) lowest = std::fmin(lowest, value);
  float highest = -std::numeric_limits<float>::infinity();
  for (float& value : values) {
    value -= lowest;
    highest = std::fmax(highest, value);
  }
  if (highest > 0.0f) {
    for (float& value : values) value = std::clamp(value / highest, 0.0f, 1.0f);
  } else {
    std::fill(values.begin(), values.end(), 0.0f);
  }
}

}  // namespace quorvel::audio
