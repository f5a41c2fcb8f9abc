/*
 * Turns audio into the fixed-size PCEN spectrogram a model takes. create checks the configuration
 * and works out the frequency crop before an object exists, so the later steps can rely on both.
 * prepare_audio decodes a recording at its own rate, prepare_source_clip brings one clip of it to
 * the model rate and exact length, and preprocess_clip runs the transform, PCEN, mean subtraction
 * and resize in that order. Spectrograms between these steps are stored row by row, one row per
 * frequency bin.
 */
#include "quorvel/audio/pcen/pcen_frontend.h"

#include <cmath>
#include <complex>
#include <string>

#include "quorvel/audio/decode_audio.h"
#include "quorvel/audio/pcen/pcen_steps.h"
#include "quorvel/audio/reflected_frame.h"
#include "quorvel/audio/spectral_magnitude.h"
#include "quorvel/types/float_text.h"
#include "quorvel/types/saturating.h"

namespace quorvel::audio {
namespace {

// 2^64 is exact as a double, whereas the largest 64-bit integer is not.
constexpr double kTwoTo64 = 18446744073709551616.0;

QuorvelEngineError preprocess_error(std::string text) { return QuorvelEngineError::audio_preprocess(std::move(text)); }

// floor((frequency × 2 / sample_rate) × bins) in double precision, when that is a positive bin.
Result<std::uint64_t> frequency_bin(float frequency, std::uint32_t sample_rate, std::uint64_t bins) {
  // The factor is the bin count, not n_fft / 2. For 1000 Hz at 32000 Hz and n_fft 1024, 0.0625 ×
  // 513 = 32.06 gives bin 32.
  const double bin =
      std::floor((static_cast<double>(frequency) * 2.0 / static_cast<double>(sample_rate)) * static_cast<double>(bins));
  // A zero sample rate ends up here as infinity or NaN. Bin 0 is refused too, so a crop cannot
  // include the constant component.
  if (!std::isfinite(bin) || !(bin > 0.0) || bin > kTwoTo64) {
    return preprocess_error("frequency " + display_float(frequency) + " Hz does not map to a valid positive STFT bin");
  }
  return saturating_cast<std::uint64_t>(bin);
}

// Dividing by length rather than length - 1 makes the window periodic: length 4 gives about 0,
// 0.5, 1, 0.5, and the closing zero belongs to the next period.
std::vector<float> periodic_hann(std::uint64_t length) {
  constexpr float kTwoPi = 6.2831855f;
  std::vector<float> window(length);
  for (std::uint64_t index = 0; index < length; ++index) {
    window[index] = 0.5f - 0.5f * std::cos(static_cast<float>(index) * kTwoPi / static_cast<float>(length));
  }
  return window;
}

}  // namespace

Result<PcenFrontend> PcenFrontend::create(const PcenSpectrogramConfig& config, std::uint64_t clip_samples) {
  const std::uint64_t n_fft = config.n_fft;
  if (clip_samples < n_fft) {
    return preprocess_error("PCEN clip has " + std::to_string(clip_samples) + " samples, fewer than n_fft " +
                            std::to_string(n_fft));
  }
  const std::uint64_t bins = n_fft / 2 + 1;
  QUORVEL_TRY(const std::uint64_t lo, frequency_bin(config.fmin, config.sample_rate, bins));
  QUORVEL_TRY(const std::uint64_t hi, frequency_bin(config.fmax, config.sample_rate, bins));
  // The crop is half-open, so hi may equal bins: an fmax of half the sample rate maps exactly
  // there and keeps the top bin.
  if (!(lo < hi && hi <= bins)) {
    return preprocess_error("invalid PCEN frequency crop [" + std::to_string(lo) + "," + std::to_string(hi) +
                            ") for n_fft " + std::to_string(n_fft));
  }
  if (config.hop_length == 0) return preprocess_error("PCEN hop_length must be at least 1");
  // Frames are centred on multiples of the hop, including position 0, hence the + 1: 1000 samples
  // at hop 100 give 11 frames.
  const std::uint64_t frames = clip_samples / config.hop_length + 1;
  const auto model_frames = saturating_cast<std::uint64_t>(static_cast<float>(frames) * config.resize_factor);
  // A configuration whose clip length, hop and resize factor disagree with the model's time axis
  // fails here, not on the first clip. With the 11 frames above and a factor of 1,
  // model_time_frames must be 11.
  if (model_frames != config.model_time_frames) {
    return preprocess_error("PCEN fixed clip produces " + std::to_string(model_frames) + " model frames, expected " +
                            std::to_string(config.model_time_frames));
  }
  std::optional<RealFft> fft = RealFft::plan(n_fft);
  if (!fft) return preprocess_error("PCEN real FFT failed: " + fft_planning_failure(n_fft));
  return PcenFrontend(periodic_hann(n_fft), config, std::move(*fft), clip_samples, lo, hi);
}

Result<PreparedAudio> PcenFrontend::prepare_audio(const AudioInput& input, std::string_view model_id) const {
  const auto check_duration = [&](float duration_s) -> Result<void> {
    if (duration_s > config_.max_input_duration_s) {
      return QuorvelEngineError::audio_too_long(std::string(model_id), duration_s, config_.max_input_duration_s);
    }
    return ok();
  };
  // A file whose header declares too long a recording is refused before its
  // samples are read: decoding it can fail only on a sample that is not
  // finite, and otherwise the decoded length would give the same refusal.
  if (const std::optional<DeclaredAudio> declared = declared_audio(input)) {
    if (auto fits = check_duration(duration_s_of(declared->samples, declared->sample_rate)); !fits) {
      return std::move(fits).error();
    }
  }
  QUORVEL_TRY(DecodedAudio decoded, decode_audio_input(input));
  const float duration_s = duration_s_of(decoded.samples.size(), decoded.sample_rate);
  // Input without a declared length has not been checked yet, so the decoded length is tested as
  // well. A duration equal to the limit passes.
  if (auto fits = check_duration(duration_s); !fits) return std::move(fits).error();
  // The samples are still at the decoded rate, although the model rate is stored beside them;
  // prepare_source_clip does the resampling.
  return PreparedAudio{std::move(decoded.samples), config_.sample_rate, decoded.sample_rate, duration_s};
}

// The clip index is needed because rounded boundaries make clip lengths differ by a sample. The
// caller must cut the samples with the same grid, or the size check refuses them.
Result<std::vector<float>> PcenFrontend::prepare_source_clip(std::span<const float> clip_source_samples,
                                                             std::uint32_t source_rate, std::uint64_t clip) const {
  QUORVEL_TRY(const auto range, grid_.source_clip_range(clip, source_rate));
  const auto [begin, end] = range;
  if (clip_source_samples.size() != end - begin) {
    return preprocess_error("PCEN source clip requires exactly " + std::to_string(end - begin) + " samples at " +
                            std::to_string(source_rate) + " Hz for clip " + std::to_string(clip) + " (" +
                            std::to_string(begin) + ".." + std::to_string(end) + "), got " +
                            std::to_string(clip_source_samples.size()));
  }
  std::vector<float> samples;
  if (source_rate == config_.sample_rate) {
    samples.assign(clip_source_samples.begin(), clip_source_samples.end());
  } else {
    QUORVEL_TRY(const auto resampler, resamplers_->get(source_rate, config_.sample_rate));
    QUORVEL_TRY(samples, resampler->apply(clip_source_samples));
  }
  // Resampling rounds its output length up, so the result can miss the clip length slightly. From
  // 44100 to 32000 Hz, 138 samples become 101 and are cut to 100 for a 100-sample clip; a short
  // result is padded with zeros at the end.
  samples.resize(clip_samples_, 0.0f);
  return samples;
}

// Computes one spectrum per frame and keeps the magnitudes of bins lo_ up to but not including
// hi_.
Result<std::vector<float>> PcenFrontend::stft_crop(std::span<const float> clip) const {
  if (clip.size() != clip_samples_) {
    return preprocess_error("PCEN STFT requires exactly " + std::to_string(clip_samples_) + " samples, got " +
                            std::to_string(clip.size()));
  }
  // Reflection mirrors around the edge sample, so it needs a neighbour to read.
  if (clip.size() < 2) return preprocess_error("reflection padding requires at least two samples");
  const std::uint64_t rows = hi_ - lo_;
  const std::uint64_t frames = this->frames();
  std::uint64_t size = 0;
  if (__builtin_mul_overflow(rows, frames, &size)) {
    return preprocess_error("PCEN spectrogram dimensions overflowed usize");
  }
  std::vector<float> spectrogram(size);
  std::vector<float> frame(window_.size());
  std::vector<std::complex<float>> bins(fft_.bins());
  std::vector<float> magnitudes(rows);
  const auto half = static_cast<std::int64_t>(window_.size() / 2);
  for (std::uint64_t column = 0; column < frames; ++column) {
    // The position is made signed before half a window is subtracted, since early frames start
    // before the clip. With a window of 1024 and hop 320, columns 0, 1 and 2 start at -512, -192
    // and 128.
    fill_reflected_frame(clip, static_cast<std::int64_t>(column * config_.hop_length) - half, window_, frame);
    fft_.forward(frame, bins);
    spectral_magnitudes(std::span(bins).subspan(lo_, rows), magnitudes);
    // Spectra arrive one column at a time, while the later steps walk along time within a row, so
    // the values are scattered with a stride of frames.
    for (std::uint64_t row = 0; row < rows; ++row) spectrogram[row * frames + column] = magnitudes[row];
  }
  return spectrogram;
}

Result<std::vector<float>> PcenFrontend::preprocess_clip(std::span<const float> clip) const {
  if (clip.size() != clip_samples_) {
    return preprocess_error("PCEN frontend requires exactly " + std::to_string(clip_samples_) + " samples, got " +
                            std::to_string(clip.size()));
  }
  const std::uint64_t rows = hi_ - lo_;
  const std::uint64_t frames = this->frames();
  QUORVEL_TRY(const std::vector<float> magnitudes, stft_crop(clip));
  QUORVEL_TRY(const std::vector<float> normalised, apply_pcen(magnitudes, rows, frames, config_));
  // The mean is taken over the original frames, before the resize blends neighbouring rows and
  // columns.
  QUORVEL_TRY(const std::vector<float> centred, spectral_mean_subtraction(normalised, rows, frames));
  return resize_bilinear_half_pixel(centred, rows, frames, config_.spec_height, config_.model_time_frames);
}

}  // namespace quorvel::audio
