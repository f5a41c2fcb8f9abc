// Every channel of a recording at a model's rate, kept whole: what the tests
// compare the front-ends and resamplers with.
#pragma once

#include <cstdint>
#include <vector>

#include "quorvel/audio/channel_conversion.h"
#include "quorvel/types/result.h"

namespace quorvel::testing {

// The channels of `input` at `rate` through ChannelConversion, which fails
// as its plan and convert do.
inline Result<std::vector<std::vector<float>>> converted_channels(const AudioInput& input, std::uint32_t rate) {
  audio::ResamplerCache<audio::SincResampler> resamplers(&audio::SincResampler::create);
  QUORVEL_TRY(audio::ChannelConversion conversion, audio::ChannelConversion::plan(input, rate, resamplers));
  return conversion.take({0, conversion.channel_count()}, {0, conversion.length()});
}

}  // namespace quorvel::testing
