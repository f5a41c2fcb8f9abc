// Loading a recording at the rate a model expects: decoded, mixed to mono or
// kept per channel, and resampled.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quorvel/audio/audio_preprocess_config.h"
#include "quorvel/audio/decode_audio.h"
#include "quorvel/audio/resampler_cache.h"
#include "quorvel/audio/sinc_resampler.h"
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

struct LoadedAudioChannels {
  std::vector<std::vector<float>> channels;  // file order, all of one length
  std::uint32_t sample_rate = 0;
  float duration_s = 0;
  std::uint32_t source_sample_rate = 0;

  friend bool operator==(const LoadedAudioChannels&, const LoadedAudioChannels&) = default;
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

// Decodes every channel apart and converts each with the windowed-sinc
// resampler; channels are cut to the shortest. Errors as for
// load_audio_at_sample_rate.
Result<LoadedAudioChannels> load_audio_channels_at_sample_rate(const AudioInput& input,
                                                               std::uint32_t target_sample_rate);

// The road of load_audio_channels_at_sample_rate taken a step at a time: the
// channels decoded and their converted length checked first, so that a caller
// can refuse a recording by its converted duration before converting anything,
// and then convert only the channels it needs, one at a time.
class ChannelConversion {
 public:
  // Decodes `input` and checks the conversion to `target_sample_rate` with a
  // resampler from `resamplers`. Fails with every error that
  // load_audio_channels_at_sample_rate would, in its order.
  static Result<ChannelConversion> plan(const AudioInput& input, std::uint32_t target_sample_rate,
                                        ResamplerCache<SincResampler>& resamplers);

  std::size_t channel_count() const { return decoded_.channels.size(); }
  // Samples of every converted channel.
  std::uint64_t length() const { return length_; }
  // length() / target rate in single precision.
  float duration_s() const;
  std::uint32_t source_sample_rate() const { return decoded_.sample_rate; }

  // Channel `index` at the target rate; its decoded samples are released, so
  // each channel is taken once. Cannot fail once `plan` has succeeded (the
  // conversion was checked there), but passes the resampler's result on.
  // Precondition: index < channel_count(), not taken before.
  Result<std::vector<float>> take(std::size_t index);

 private:
  ChannelConversion(DecodedChannels decoded, std::uint32_t target_sample_rate, std::uint64_t length,
                    std::shared_ptr<const SincResampler> resampler)
      : decoded_(std::move(decoded)),
        target_sample_rate_(target_sample_rate),
        length_(length),
        resampler_(std::move(resampler)) {}

  DecodedChannels decoded_;
  std::uint32_t target_sample_rate_;
  std::uint64_t length_;
  std::shared_ptr<const SincResampler> resampler_;  // absent when nothing is to convert
};

}  // namespace quorvel::audio
