#include "audio/cached_spectrogram/min_max_normalise.h"

#include <algorithm>
#include <limits>

namespace quorvel::audio {

void normalise_min_max(std::span<float> values) {
  // Comparisons instead of a call to fmin or fmax per value: NaN values are
  // passed over and of equal values (+0 and -0 among them, where fmin may
  // return either) the first is kept, as the engine's calls did.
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
