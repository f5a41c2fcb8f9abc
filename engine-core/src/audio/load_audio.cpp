#include "quorvel/audio/load_audio.h"

#include <algorithm>
#include <string>
#include <variant>

#include "audio/audio_texts.h"
#include "quorvel/audio/decode_audio.h"
#include "quorvel/audio/fft_resampler.h"
#include "quorvel/audio/integer_ratio_resample.h"
#include "quorvel/audio/sinc_resampler.h"
#include "quorvel/audio/stage_event.h"

namespace quorvel::audio {
namespace {

constexpr std::string_view kLogTarget = "quorvel_engine_core::preprocess_audio";

QuorvelEngineError zero_target_rate() {
  return QuorvelEngineError::invalid_manifest(std::string(texts::kZeroTargetRate));
}

float duration_of(std::size_t samples, std::uint32_t rate) {
  return static_cast<float>(samples) / static_cast<float>(rate);
}

Result<std::vector<float>> resample_mono(std::vector<float> samples, std::uint32_t source, std::uint32_t target) {
  if (source == target) return samples;
  if (target < source && source % target == 0) return block_mean(samples, source / target);
  if (target > source && target % source == 0) return linear_interpolate(samples, target / source);
  return resample_fft(samples, source, target);
}

// One channel at the target rate: as given at equal rates, else through a
// windowed-sinc resampler of its own.
Result<std::vector<float>> channel_at_rate(std::vector<float> channel, std::uint32_t source, std::uint32_t target) {
  if (source == target) return channel;
  return resample_sinc(channel, source, target);
}

// The file's channels at the target rate, decoded and converted one after the
// other so that at most one channel at the file's own rate is held.
Result<std::vector<std::vector<float>>> wav_channels_at_rate(const WavChannelReader& wav, std::uint32_t target) {
  std::vector<std::vector<float>> channels;
  channels.reserve(wav.channel_count());
  for (std::size_t channel = 0; channel < wav.channel_count(); ++channel) {
    QUORVEL_TRY(std::vector<float> decoded, wav.read_channel(channel));
    QUORVEL_TRY(std::vector<float> converted, channel_at_rate(std::move(decoded), wav.sample_rate(), target));
    channels.push_back(std::move(converted));
  }
  return channels;
}

}  // namespace

Result<LoadedAudio> load_audio_at_sample_rate(const AudioInput& input, std::uint32_t target_sample_rate) {
  if (target_sample_rate == 0) return zero_target_rate();

  const StageClock decode_clock;
  QUORVEL_TRY(DecodedAudio decoded, decode_audio_input(input));
  log_stage(
      kLogTarget, "audio.decode", decode_clock.elapsed(),
      {{"samples", std::to_string(decoded.samples.size())}, {"sample_rate", std::to_string(decoded.sample_rate)}});

  const StageClock resample_clock;
  const std::uint32_t source_rate = decoded.sample_rate;
  QUORVEL_TRY(std::vector<float> samples, resample_mono(std::move(decoded.samples), source_rate, target_sample_rate));
  log_stage(kLogTarget, "audio.resample", resample_clock.elapsed(),
            {{"from_sr", std::to_string(source_rate)},
             {"to_sr", std::to_string(target_sample_rate)},
             {"out_samples", std::to_string(samples.size())}});

  const float duration_s = duration_of(samples.size(), target_sample_rate);
  return LoadedAudio{std::move(samples), target_sample_rate, duration_s, source_rate};
}

Result<LoadedAudio> load_audio(const AudioInput& input, const AudioPreprocessConfig& config) {
  if (auto valid = config.validate(); !valid) return std::move(valid).error();
  return load_audio_at_sample_rate(input, config.sample_rate);
}

Result<LoadedAudioChannels> load_audio_channels_at_sample_rate(const AudioInput& input,
                                                               std::uint32_t target_sample_rate) {
  if (target_sample_rate == 0) return zero_target_rate();
  std::vector<std::vector<float>> channels;
  std::uint32_t source_rate = 0;
  if (const auto* path = std::get_if<std::filesystem::path>(&input)) {
    QUORVEL_TRY(const WavChannelReader wav, WavChannelReader::open(*path));
    source_rate = wav.sample_rate();
    QUORVEL_TRY(channels, wav_channels_at_rate(wav, target_sample_rate));
  } else {
    // A samples input is one channel; it is resampled where it lies.
    const AudioSamples& samples = std::get<AudioSamples>(input);
    if (auto checked = check_samples_input(samples); !checked) return std::move(checked).error();
    source_rate = samples.sample_rate;
    QUORVEL_TRY(std::vector<float> converted, source_rate == target_sample_rate
                                                  ? Result<std::vector<float>>(samples.samples)
                                                  : resample_sinc(samples.samples, source_rate, target_sample_rate));
    channels.push_back(std::move(converted));
  }
  std::size_t shortest = channels.front().size();
  for (const std::vector<float>& channel : channels) shortest = std::min(shortest, channel.size());
  for (std::vector<float>& channel : channels) channel.resize(shortest);

  const float duration_s = duration_of(shortest, target_sample_rate);
  return LoadedAudioChannels{std::move(channels), target_sample_rate, duration_s, source_rate};
}

}  // namespace quorvel::audio
