// Min-max normalisation of spectrogram values into [0, 1].
#pragma once

#include <span>

namespace quorvel::audio {

// Subtracts the smallest value (NaN disregarded) from every value, then
// divides by the largest result and clamps to [0, 1]; when that largest
// result is not above 0 every value becomes 0.
void normalise_min_max(std::span<float> values);

}  // namespace quorvel::audio
