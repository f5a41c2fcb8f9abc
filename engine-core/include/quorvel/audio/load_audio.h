// Loading a recording at the rate a model expects: decoded, mixed to mono and
// resampled. Channels kept apart are converted by ChannelConversion.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "quorvel/audio/audio_preprocess_config.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

struct LoadedAudio {
  std::vector<float> samples;  // one channel at sample_rate
  std::uint32_t sample_rate = 0;
  float duration_s = 0;                  // f32(samples) / f32(sample_rate)
  std::uint32_t source_sample_rate = 0;  // the recording's own rate

  friend bool operator==(const LoadedAudio&, const LoadedAudio&) = default;
};

// Decodes to mono and converts to `target_sample_rate`: unchanged at equal
// rates, block means or linear interpolation for whole-number factors, the
// FFT resampler otherwise. Logs the "audio.decode" and "audio.resample" stage
// events. Fails with "Invalid manifest: {}" for a target rate of 0 (before
// reading), the decoding errors, or "Failed to resample audio: {}".
Result<LoadedAudio> load_audio_at_sample_rate(const AudioInput& input, std::uint32_t target_sample_rate);

// The sample count load_audio_at_sample_rate will give, told from a WAV
// header without reading the samples (declared_audio): absent for a target
// rate of 0, whenever the header alone cannot tell, and when the conversion
// would fail, so that a caller may act on it before loading.
std::optional<std::uint64_t> declared_length_at_sample_rate(const AudioInput& input, std::uint32_t target_sample_rate);

// Validates `config` ("Audio preprocessing error: {}" before anything is
// read), then loads at its sample rate.
Result<LoadedAudio> load_audio(const AudioInput& input, const AudioPreprocessConfig& config);

}  // namespace quorvel::audio
