// Bounds on what a resampler may allocate. Output lengths and chunk sizes
// follow the rates a file header declares, so a header at 1 Hz or near 2^32 Hz
// would otherwise ask for tens of gigabytes; such requests are refused with
// the "Failed to resample audio: {}" kind before anything is allocated.
#pragma once

#include <cstdint>
#include <optional>

#include "quorvel/types/result.h"

namespace quorvel::audio {

// 2^30 samples: 4 GiB of single-precision output, over 18 hours at 16 kHz.
inline constexpr std::uint64_t kMaxResampledSamples = std::uint64_t{1} << 30;

// 2^22 frames per resampler chunk; rates of real recordings need far fewer.
inline constexpr std::uint64_t kMaxResamplerChunkFrames = std::uint64_t{1} << 22;

// Fails unless `samples` is within kMaxResampledSamples.
Result<void> check_resampled_length(std::uint64_t samples);

// Fails unless `frames`, a chunk of the resampler from `input_rate` to
// `output_rate`, is within kMaxResamplerChunkFrames; the text names the rates.
Result<void> check_resampler_chunk(std::uint64_t frames, std::uint32_t input_rate, std::uint32_t output_rate);

// a * b, or absent when the product does not fit 64 bits.
std::optional<std::uint64_t> checked_product(std::uint64_t a, std::uint64_t b);

}  // namespace quorvel::audio
