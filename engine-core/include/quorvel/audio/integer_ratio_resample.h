// Resampling by whole-number factors: block means when downsampling, linear
// interpolation when upsampling. Both follow a fixed single-precision order,
// and both run a block at a time with asks of the thread's stop scope
// between blocks (mono_conversion.h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorvel/types/result.h"

namespace quorvel::audio {

// Consecutive blocks of `factor` samples become their means (single-precision
// sum in sample order divided by the block length); the last block may be
// shorter. ceil(n / factor) values. Fails with stopped_error() when this
// thread's stop scope asks to stop. Precondition: factor >= 1.
Result<std::vector<float>> block_mean(std::span<const float> samples, std::uint64_t factor);

// ceil(n / factor): the length block_mean gives.
std::uint64_t block_mean_length(std::uint64_t samples, std::uint64_t factor);

// n * factor (saturated at 2^64 - 1): the length linear_interpolate gives.
std::uint64_t linear_interpolated_length(std::uint64_t samples, std::uint64_t factor);

// `factor` values per neighbouring pair (a, b): t * b + (1 - t) * a with
// t = j / factor in single precision, j = 0 .. factor - 1; the last sample is
// repeated `factor` times. n * factor values. Fails with the "Failed to
// resample audio: {}" kind when that length exceeds kMaxRecordingSamples,
// and with stopped_error() when this thread's stop scope asks to stop.
// Precondition: factor >= 1.
Result<std::vector<float>> linear_interpolate(std::span<const float> samples, std::uint64_t factor);

}  // namespace quorvel::audio
