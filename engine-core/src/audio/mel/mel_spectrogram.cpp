/*
 * Turns samples into a mel spectrogram in decibels. Config and filterbank are checked first, then
 * the power spectrum is computed, multiplied by the filterbank, converted to decibels and, where
 * asked for, filled in at high frequencies. The power is stored frame by frame, but the mel matrix
 * band by band, and the last two steps change that matrix in place. The mel product, the
 * conversion and the fill each log their own timing.
 */
#include "quorvel/audio/mel_spectrogram.h"

#include <algorithm>
#include <string>

#include "quorvel/audio/power_to_db.h"
#include "quorvel/audio/stage_event.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/checked_blocks.h"

namespace quorvel::audio {
namespace {

constexpr std::string_view kLogTarget = "quorvel_engine_core::preprocess_audio";

QuorvelEngineError refuse(std::string text) { return QuorvelEngineError::audio_preprocess(std::move(text)); }

// Checks the filterbank against itself, then against the config. The product steps through the
// power by the filterbank's n_freqs, so a mismatch would read the wrong bins or run past the end.
Result<void> check_filterbank(const MelFilterbank& filterbank, const AudioPreprocessConfig& config) {
  const std::size_t n_mels = filterbank.n_mels();
  const std::size_t n_freqs = filterbank.n_freqs();
  if (n_mels == 0 || n_freqs == 0 || filterbank.dense().size() != n_mels * n_freqs) {
    return refuse("invalid mel filterbank dimensions: n_mels=" + std::to_string(n_mels) +
                  " n_freqs=" + std::to_string(n_freqs) + " data_len=" + std::to_string(filterbank.dense().size()));
  }
  // A real signal's spectrum has this many distinct bins: 257 for an n_fft of 512.
  const std::size_t expected_freqs = config.n_fft / 2 + 1;
  if (n_mels != config.n_mels || n_freqs != expected_freqs) {
    return refuse("mel filterbank dimensions do not match config: filterbank n_mels=" + std::to_string(n_mels) +
                  " n_freqs=" + std::to_string(n_freqs) + ", expected n_mels=" + std::to_string(config.n_mels) +
                  " n_freqs=" + std::to_string(expected_freqs));
  }
  return ok();
}

// Band m of frame t: the weights of the band's span times the frame's power,
// accumulated in increasing bin order. A band's row is added a block of
// frames at a time, each block after an ask of the stop scope.
Result<std::vector<float>> filterbank_product(const MelFilterbank& filterbank, std::span<const float> power,
                                              std::size_t n_frames) {
  const std::size_t n_mels = filterbank.n_mels();
  const std::size_t n_freqs = filterbank.n_freqs();
  // Only reserved here; each block then extends the vector by the frames it is about to write.
  std::vector<float> mel = reserved_vector<float>(n_mels * n_frames);
  for (std::size_t band = 0; band < n_mels; ++band) {
    std::size_t first_bin = 0;
    // The dense row is the fallback. When spans exist, the shorter list of weights replaces it and
    // first_bin says where it begins; the bins left out have zero weight.
    std::span<const float> weights = filterbank.dense().subspan(band * n_freqs, n_freqs);
    if (filterbank.spans()) {
      first_bin = (*filterbank.spans())[band].first_bin;
      weights = (*filterbank.spans())[band].weights;
    }
    // As many frames as make about kItemsPerStopCheck products.
    const std::size_t frames_per_block =
        std::max<std::size_t>(1, kItemsPerStopCheck / std::max<std::size_t>(1, weights.size()));
    // A band with an empty span still passes through here: its sums stay 0, so it keeps its row in
    // the result.
    if (auto added = for_each_checked_block(n_frames, frames_per_block,
                                            [&](std::size_t first, std::size_t end) {
                                              // Relies on bands and blocks coming in rising order.
                                              // With 100 frames, band 2 and a block ending at
                                              // frame 40, the size becomes 240.
                                              mel.resize(band * n_frames + end);
                                              for (std::size_t frame = first; frame < end; ++frame) {
                                                // Starts at the span's first bin, so one offset
                                                // serves both weights and power. With 257 bins,
                                                // frame 2 and first bin 5 begin at index 519.
                                                const float* frame_power = power.data() + frame * n_freqs + first_bin;
                                                float sum = 0.0f;
                                                for (std::size_t offset = 0; offset < weights.size(); ++offset) {
                                                  sum += weights[offset] * frame_power[offset];
                                                }
                                                // Band first, then frame, the transpose of the
                                                // power's layout.
                                                mel[band * n_frames + frame] = sum;
                                              }
                                            });
        !added) {
      return std::move(added).error();
    }
  }
  return mel;
}

}  // namespace

// The samples are taken to be at config.sample_rate already. source_sample_rate is the rate they
// had before any resampling and matters only to the high-frequency fill.
Result<MelSpectrogram> mel_spectrogram(std::span<const float> samples, std::uint32_t source_sample_rate,
                                       const AudioPreprocessConfig& config, const MelFilterbank& filterbank) {
  if (auto valid = config.validate(); !valid) return std::move(valid).error();
  // Has to come before the frame count below, which divides by n_freqs; a zero there is refused
  // here.
  if (auto fits = check_filterbank(filterbank, config); !fits) return std::move(fits).error();
  QUORVEL_TRY(const std::vector<float> power, stft_power(samples, config.n_fft, config.hop_length));
  const std::size_t n_frames = power.size() / filterbank.n_freqs();

  const StageClock product_clock;
  QUORVEL_TRY(std::vector<float> mel, filterbank_product(filterbank, power, n_frames));
  log_stage(kLogTarget, "audio.preprocess.mel_gemm", product_clock.elapsed(),
            {{"n_mels", std::to_string(filterbank.n_mels())}, {"n_frames", std::to_string(n_frames)}});

  const StageClock decibel_clock;
  // Converts in place, so from here on mel holds decibels, and the fill below works on those and
  // not on power.
  if (auto converted = power_to_db(mel, config.top_db); !converted) return std::move(converted).error();
  log_stage(kLogTarget, "audio.preprocess.power_to_db", decibel_clock.elapsed(),
            {{"n_values", std::to_string(mel.size())}});

  // Only audio brought up from a lower rate needs this: a recording made at 8000 Hz holds nothing
  // above 4000 Hz, so the upper bands of a 16000 Hz spectrogram have no content of their own.
  if (config.fill_highfreq && source_sample_rate < config.sample_rate) {
    const StageClock fill_clock;
    if (auto filled = apply_fill_highfreq(mel, filterbank.n_mels(), n_frames, source_sample_rate, config); !filled) {
      return std::move(filled).error();
    }
    log_stage(kLogTarget, "audio.preprocess.fill_highfreq", fill_clock.elapsed(),
              {{"orig_sr", std::to_string(source_sample_rate)}, {"target_sr", std::to_string(config.sample_rate)}});
  }
  // The values go out band by band: band b at frame t is at b * n_frames + t.
  return MelSpectrogram{std::move(mel), filterbank.n_mels(), n_frames};
}

}  // namespace quorvel::audio
