/*
 * Loads a WAV file or a buffer of samples and delivers it at one target rate. load_audio validates
 * its config and passes the rate on to load_audio_at_sample_rate, which picks a loader by what the
 * input holds. Both loaders follow the same path: plan and bound the conversion, feed it the
 * samples, then finish it to get the output. The output length can also be asked for up front,
 * from the declared sample count and rate alone.
 */
#include "quorvel/audio/load_audio.h"

#include <string>
#include <variant>

#include "audio/audio_texts.h"
#include "quorvel/audio/decode_audio.h"
#include "quorvel/audio/mono_conversion.h"
#include "quorvel/audio/resample_limits.h"
#include "quorvel/audio/stage_event.h"

namespace quorvel::audio {
namespace {

constexpr std::string_view kLogTarget = "quorvel_engine_core::preprocess_audio";

// A zero target rate is reported as a manifest error, while a zero source rate is a decode error,
// so the two stay distinguishable.
QuorvelEngineError zero_target_rate() {
  return QuorvelEngineError::invalid_manifest(std::string(texts::kZeroTargetRate));
}

QuorvelEngineError zero_sample_rate() { return QuorvelEngineError::audio_decode(std::string(texts::kZeroSampleRate)); }

// The recording's conversion, planned and bounded before any of it is read.
Result<MonoConversion> planned_conversion(std::string_view source, std::uint64_t samples, std::uint32_t source_rate,
                                          std::uint32_t target_rate) {
  // The conversion comes first because the size check needs its output length as well as the
  // input's sample count.
  QUORVEL_TRY(MonoConversion conversion, MonoConversion::between(samples, source_rate, target_rate));
  if (auto fits = check_recording_size(source, samples, source_rate, conversion.length(), target_rate); !fits) {
    return std::move(fits).error();
  }
  return conversion;
}

// Decodes and converts as the blocks come: the recording is never held at its
// own rate. The stage events keep their order: decoding, then resampling.
Result<LoadedAudio> load_wav_file(const std::filesystem::path& path, std::uint32_t target_sample_rate) {
  const StageClock decode_clock;
  QUORVEL_TRY(const WavMonoReader reader, WavMonoReader::open(path));
  const std::uint32_t source_rate = reader.sample_rate();
  // No conversion can be planned from a zero rate, so this branch reads the blocks without keeping
  // them and then fails.
  if (source_rate == 0) {
    // A sample that is not finite is reported before the rate.
    if (auto read = reader.read([](std::span<const float>) { return ok(); }); !read) return std::move(read).error();
    return zero_sample_rate();
  }
  QUORVEL_TRY(MonoConversion conversion,
              planned_conversion(reader.source(), reader.samples(), source_rate, target_sample_rate));
  // The callback returns the conversion's own result to the reader, so a failure to add a block is
  // not lost.
  if (auto read = reader.read([&](std::span<const float> block) { return conversion.add(block); }); !read) {
    return std::move(read).error();
  }
  // Feeding the blocks to the conversion happens inside the decode time; the resample event below
  // times only the finishing step.
  log_stage(kLogTarget, "audio.decode", decode_clock.elapsed(),
            {{"samples", std::to_string(reader.samples())}, {"sample_rate", std::to_string(source_rate)}});
  const StageClock resample_clock;
  std::vector<float> samples = std::move(conversion).finish();
  log_stage(kLogTarget, "audio.resample", resample_clock.elapsed(),
            {{"from_sr", std::to_string(source_rate)},
             {"to_sr", std::to_string(target_sample_rate)},
             {"out_samples", std::to_string(samples.size())}});
  // The duration comes from the converted samples and the target rate, not from the source's
  // count. It is computed before the samples are moved out, when their size is still known.
  const float duration_s = duration_s_of(samples.size(), target_sample_rate);
  return LoadedAudio{std::move(samples), target_sample_rate, duration_s, source_rate};
}

// Takes the whole buffer as a single block, with the same planning and bounds as a file.
Result<LoadedAudio> load_samples(const AudioSamples& input, std::uint32_t target_sample_rate) {
  const StageClock decode_clock;
  // Checked before planning, since the buffer's rate and size go straight into the conversion.
  // This check is all that the decode event times here.
  if (auto checked = check_samples_input(input); !checked) return std::move(checked).error();
  log_stage(kLogTarget, "audio.decode", decode_clock.elapsed(),
            {{"samples", std::to_string(input.samples.size())}, {"sample_rate", std::to_string(input.sample_rate)}});
  // Unlike for a file, the resample time covers planning, adding and finishing.
  const StageClock resample_clock;
  QUORVEL_TRY(MonoConversion conversion,
              planned_conversion(kSamplesInputSource, input.samples.size(), input.sample_rate, target_sample_rate));
  if (auto added = conversion.add(input.samples); !added) return std::move(added).error();
  std::vector<float> samples = std::move(conversion).finish();
  log_stage(kLogTarget, "audio.resample", resample_clock.elapsed(),
            {{"from_sr", std::to_string(input.sample_rate)},
             {"to_sr", std::to_string(target_sample_rate)},
             {"out_samples", std::to_string(samples.size())}});
  const float duration_s = duration_s_of(samples.size(), target_sample_rate);
  return LoadedAudio{std::move(samples), target_sample_rate, duration_s, input.sample_rate};
}

}  // namespace

Result<LoadedAudio> load_audio_at_sample_rate(const AudioInput& input, std::uint32_t target_sample_rate) {
  // Refused before the input is looked at, so a file is not even opened.
  if (target_sample_rate == 0) return zero_target_rate();
  if (const auto* path = std::get_if<std::filesystem::path>(&input)) return load_wav_file(*path, target_sample_rate);
  return load_samples(std::get<AudioSamples>(input), target_sample_rate);
}

// Gives no value, instead of an error, for a zero target rate, an input without declared audio, a
// conversion that cannot be planned or a length above the recording limit. Callers cannot tell
// these apart.
std::optional<std::uint64_t> declared_length_at_sample_rate(const AudioInput& input, std::uint32_t target_sample_rate) {
  if (target_sample_rate == 0) return std::nullopt;
  const std::optional<DeclaredAudio> declared = declared_audio(input);
  if (!declared) return std::nullopt;
  // Uses the same planning call as the loaders, so both work from the same length for the same
  // count and rates.
  const Result<MonoConversion> conversion =
      MonoConversion::between(declared->samples, declared->sample_rate, target_sample_rate);
  if (!conversion || conversion->length() > kMaxRecordingSamples) return std::nullopt;
  return conversion->length();
}

Result<LoadedAudio> load_audio(const AudioInput& input, const AudioPreprocessConfig& config) {
  // An invalid config fails before any audio is read, even where the invalid field is not the
  // sample rate, the one setting passed on.
  if (auto valid = config.validate(); !valid) return std::move(valid).error();
  return load_audio_at_sample_rate(input, config.sample_rate);
}

}  // namespace quorvel::audio
