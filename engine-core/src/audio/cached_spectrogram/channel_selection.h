// Making one signal of a multi-channel recording for the cached spectrogram.
#pragma once

#include <cstdint>
#include <vector>

#include "quorvel/audio/cached_spectrogram/cached_spectrogram_frontend.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

// The sum of the min-max normalised first columns of the samples' spectrogram
// that `seconds` whole seconds of model windows span, in double precision.
Result<double> channel_energy(const CachedSpectrogramFrontend& frontend, std::span<const float> samples,
                              std::uint64_t seconds);

// One signal from `channels` (all of one length) by the front-end's
// channel_selection; a chosen channel is moved out, not copied. Fails with
// "Failed to decode audio: {}" when there is no channel, or with the
// spectrogram's errors while comparing energies.
Result<std::vector<float>> select_channel(const CachedSpectrogramFrontend& frontend,
                                          std::vector<std::vector<float>> channels);

}  // namespace quorvel::audio
