#include "audio/cached_spectrogram/min_max_normalise.h"

#include <algorithm>
#include <limits>

namespace quorvel::audio {

void normalise_min_max(std::span<float> values) {
  // From a non-NaN start, `value < lowest ? value : lowest` is std::fmin's
  // result, signed zeros and NaN values included, without a call per value;
  // likewise for the largest value below.
  float lowest = std::numeric_limits<float>::infinity();
  for (const float value : values) lowest = value < lowest ? value : lowest;
  float highest = -std::numeric_limits<float>::infinity();
  for (float& value : values) {
    value -= lowest;
    highest = value > highest ? value : highest;
  }
  if (highest > 0.0f) {
    for (float& value : values) value = std::clamp(value / highest, 0.0f, 1.0f);
  } else {
    std::fill(values.begin(), values.end(), 0.0f);
  }
}

}  // namespace quorvel::audio
