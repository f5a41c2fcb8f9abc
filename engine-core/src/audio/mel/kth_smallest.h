// The k-th smallest of values as long as a spectrogram, found by counting,
// not by reordering a copy of them: two passes over the values, each a
// checked block at a time (checked_blocks.h).
#pragma once

#include <cstdint>
#include <span>

#include "quorvel/types/result.h"

namespace quorvel::audio {

// The k-th smallest (from 1; 1 <= k <= their count) of the values of `rows`,
// none of them NaN: the value std::nth_element would put at k - 1 in them all
// (of -0 and +0, -0 counts as the smaller). stopped_error() when the stop
// scope asks.
Result<float> kth_smallest(std::span<const std::span<const float>> rows, std::uint64_t k);

}  // namespace quorvel::audio
