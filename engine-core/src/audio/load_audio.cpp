#include "quorvel/audio/load_audio.h"

#include <string>
#include <variant>

#include "audio/audio_texts.h"
#include "quorvel/audio/decode_audio.h"
#include "quorvel/audio/fft_resampler.h"
#include "quorvel/audio/integer_ratio_resample.h"
#include "quorvel/audio/stage_event.h"

namespace quorvel::audio {
namespace {

constexpr std::string_view kLogTarget = "quorvel_engine_core::preprocess_audio";

QuorvelEngineError zero_target_rate() {
  return QuorvelEngineError::invalid_manifest(std::string(texts::kZeroTargetRate));
}

// How a mono recording goes from rate S to rate T.
enum class MonoPath : std::uint8_t { Unchanged, BlockMean, LinearInterpolation, Fft };

MonoPath mono_path(std::uint32_t source, std::uint32_t target) {
  if (source == target) return MonoPath::Unchanged;
  if (target < source && source % target == 0) return MonoPath::BlockMean;
  if (target > source && target % source == 0) return MonoPath::LinearInterpolation;
  return MonoPath::Fft;
}

Result<std::vector<float>> resample_mono(std::vector<float> samples, std::uint32_t source, std::uint32_t target) {
  switch (mono_path(source, target)) {
    case MonoPath::Unchanged: return samples;
    case MonoPath::BlockMean: return block_mean(samples, source / target);
    case MonoPath::LinearInterpolation: return linear_interpolate(samples, target / source);
    case MonoPath::Fft: break;
  }
  return resample_fft(samples, source, target);
}

// The length resample_mono gives `samples` samples, or its failure.
Result<std::uint64_t> resampled_mono_length(std::uint64_t samples, std::uint32_t source, std::uint32_t target) {
  switch (mono_path(source, target)) {
    case MonoPath::Unchanged: return samples;
    case MonoPath::BlockMean: return block_mean_length(samples, source / target);
    case MonoPath::LinearInterpolation: return linear_interpolated_length(samples, target / source);
    case MonoPath::Fft: break;
  }
  return fft_resampled_length(samples, source, target);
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

  const float duration_s = duration_s_of(samples.size(), target_sample_rate);
  return LoadedAudio{std::move(samples), target_sample_rate, duration_s, source_rate};
}

std::optional<std::uint64_t> declared_length_at_sample_rate(const AudioInput& input, std::uint32_t target_sample_rate) {
  if (target_sample_rate == 0) return std::nullopt;
  const std::optional<DeclaredAudio> declared = declared_audio(input);
  if (!declared) return std::nullopt;
  const Result<std::uint64_t> length =
      resampled_mono_length(declared->samples, declared->sample_rate, target_sample_rate);
  if (!length) return std::nullopt;
  return *length;
}

Result<LoadedAudio> load_audio(const AudioInput& input, const AudioPreprocessConfig& config) {
  if (auto valid = config.validate(); !valid) return std::move(valid).error();
  return load_audio_at_sample_rate(input, config.sample_rate);
}

}  // namespace quorvel::audio
