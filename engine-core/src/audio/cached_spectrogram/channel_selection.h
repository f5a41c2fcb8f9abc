// Making one signal of a multi-channel recording for the cached spectrogram.
#pragma once

#include <cstdint>
#include <vector>

#include "quorvel/audio/cached_spectrogram/cached_spectrogram_frontend.h"
#include "quorvel/audio/channel_conversion.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

// The sum of the min-max normalised first columns of the samples' spectrogram
// that `seconds` whole seconds of model windows span, in double precision.
Result<double> channel_energy(const CachedSpectrogramFrontend& frontend, std::span<const float> samples,
                              std::uint64_t seconds);

// One signal from the recording's channels at the front-end's rate, by its
// channel_selection, reading and converting only what it uses: "average" all
// channels, added to the sum a block at a time as they come;
// "lower_spectrogram_energy" the compared seconds of the first two channels,
// then the chosen one whole. Fails with
// "Failed to decode audio: {}" when there is no channel, or with the
// spectrogram's errors while comparing energies.
Result<std::vector<float>> select_channel(const CachedSpectrogramFrontend& frontend, ChannelConversion& channels);

}  // namespace quorvel::audio
