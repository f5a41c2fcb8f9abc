// Bounds on what a resampler may allocate and on what a road keeps of one
// recording. Output lengths and chunk sizes follow the rates a file header
// declares, so a header at 1 Hz or near 2^32 Hz would otherwise ask for tens
// of gigabytes; such requests are refused before anything is allocated.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quorvel/types/result.h"

namespace quorvel::audio {

// 2^30 samples a channel, the most a road keeps of one recording (4 GiB in
// single precision): 18.6 hours at 16 kHz, 6.2 hours at 48 kHz, so that an
// overnight recording is read whole. What a batch reads ahead of the
// recording it scores is held within the batch's byte budget.
inline constexpr std::uint64_t kMaxRecordingSamples = std::uint64_t{1} << 30;

// 2^22 frames per resampler chunk; rates of real recordings need far fewer.
inline constexpr std::uint64_t kMaxResamplerChunkFrames = std::uint64_t{1} << 22;

// Fails with the "Failed to resample audio: {}" kind unless `samples`, a
// resampler's output, is within kMaxRecordingSamples.
Result<void> check_resampled_length(std::uint64_t samples);

// Fails with the "Failed to decode audio: {}" kind unless the `kept` samples
// a channel a road keeps of a recording at `kept_rate` Hz, from its `samples`
// samples a channel at `rate` Hz, are within kMaxRecordingSamples: "{source}:
// {samples} samples at {rate} Hz become {kept} samples at {kept_rate} Hz,
// more than the limit of 1073741824 samples a channel" (without the
// conversion when the rates are equal). `source` names the recording ("WAV
// file {path}").
Result<void> check_recording_size(std::string_view source, std::uint64_t samples, std::uint32_t rate,
                                  std::uint64_t kept, std::uint32_t kept_rate);

// Fails unless `frames`, a chunk of the resampler from `input_rate` to
// `output_rate`, is within kMaxResamplerChunkFrames; the text names the rates.
Result<void> check_resampler_chunk(std::uint64_t frames, std::uint32_t input_rate, std::uint32_t output_rate);

// a * b, or absent when the product does not fit 64 bits.
std::optional<std::uint64_t> checked_product(std::uint64_t a, std::uint64_t b);

}  // namespace quorvel::audio
