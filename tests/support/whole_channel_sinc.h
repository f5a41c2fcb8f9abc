// A whole channel through the windowed-sinc resampler in one call, for the
// tests and the benchmarks that compare or time whole channels. The engine
// itself converts a recording a block of time at a time
// (audio/channel_conversion.h), each block from the samples it reads.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorvel/audio/sinc_resampler.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/result.h"

namespace quorvel::testing {

// Converts one channel, using every core when it is long. Fails as
// SincResampler::converted_length does, or with stopped_error() once this
// thread's stop scope asks to stop.
inline Result<std::vector<float>> convert_whole_channel(const audio::SincResampler& resampler,
                                                        std::span<const float> channel) {
  QUORVEL_TRY(const std::uint64_t length, resampler.converted_length(channel.size()));
  std::vector<float> output = sized_vector<float>(static_cast<std::size_t>(length));
  const audio::SincStretch whole{channel, 0, output, 0};
  if (auto converted = resampler.convert_stretches(std::span(&whole, 1)); !converted) {
    return std::move(converted).error();
  }
  return output;
}

// Converts one channel with a resampler made for the call. An empty channel
// stays empty (the rates are not looked at). Errors as SincResampler::create
// and convert_whole_channel.
inline Result<std::vector<float>> resample_sinc(std::span<const float> channel, std::uint32_t input_rate,
                                                std::uint32_t output_rate) {
  if (channel.empty()) return std::vector<float>{};
  QUORVEL_TRY(const audio::SincResampler resampler, audio::SincResampler::create(input_rate, output_rate));
  return convert_whole_channel(resampler, channel);
}

}  // namespace quorvel::testing
