/*
 * Copies mel spectrogram settings into a config and decides whether a config can be used. The copy
 * checks nothing, so a config has to pass validate before its numbers are relied on. Validation
 * stops at the first failure, going from single fields to the computed band edges.
 */
#include "quorvel/audio/audio_preprocess_config.h"

#include <cmath>
#include <string>

#include "audio/audio_texts.h"
#include "quorvel/audio/mel_scale.h"
#include "quorvel/types/float_text.h"

namespace quorvel::audio {
namespace {

QuorvelEngineError refuse(std::string text) { return QuorvelEngineError::audio_preprocess(std::move(text)); }

// Bounds a few ulps apart pass the other checks, yet rounding can make a
// band's outer edges coincide, and its area normalisation 2 / (right - left)
// would turn the band into infinities and NaN.
bool every_band_has_width(const AudioPreprocessConfig& config) {
  const std::vector<float> edges = mel_band_edges_hz(config.fmin, config.fmax, config.n_mels);
  // Band b runs from edge b to edge b + 2, so n_mels + 2 edges give n_mels bands. Neighbouring
  // edges may coincide; only the outer two must differ.
  for (std::size_t band = 0; band + 2 < edges.size(); ++band) {
    if (!(edges[band + 2] > edges[band])) return false;
  }
  return true;
}

}  // namespace

AudioPreprocessConfig config_of(const preprocess::MelSpectrogram& settings) {
  return {.sample_rate = settings.sample_rate,
          .n_fft = settings.n_fft,
          .hop_length = settings.hop_length,
          .n_mels = settings.n_mels,
          .fmin = settings.fmin,
          .fmax = settings.fmax,
          .top_db = settings.top_db,
          .fill_highfreq = settings.fill_highfreq};
}

Result<void> AudioPreprocessConfig::validate() const {
  if (sample_rate == 0) return refuse(std::string(texts::kZeroSampleRate));
  if (n_fft < 2) return refuse("audio n_fft must be at least 2, got " + std::to_string(n_fft));
  if (hop_length == 0) return refuse("audio hop_length must be greater than 0");
  if (n_mels == 0) return refuse("audio n_mels must be greater than 0");
  const std::string bounds = "fmin=" + display_float(fmin) + " fmax=" + display_float(fmax);
  // Equal bounds are refused too, since they leave no range to divide into bands.
  if (!(std::isfinite(fmin) && fmin < fmax && 0.0f <= fmin && std::isfinite(fmax))) {
    return refuse("audio frequency bounds must be finite with 0 <= fmin < fmax, got " + bounds);
  }
  // The limit itself is allowed: at 16000 Hz, fmax may be exactly 8000.
  const float nyquist = static_cast<float>(sample_rate) * 0.5f;
  if (fmax > nyquist) {
    return refuse("audio fmax must not exceed Nyquist frequency " + display_float(nyquist) + ", got " +
                  display_float(fmax));
  }
  if (!(std::isfinite(top_db) && top_db > 0.0f)) {
    return refuse("audio top_db must be finite and positive, got " + display_float(top_db));
  }
  // Runs last because computing the edges needs finite, ordered bounds and at least one band.
  if (!every_band_has_width(*this)) {
    return refuse("audio frequency bounds are too close for " + std::to_string(n_mels) +
                  " mel bands with distinct edges, got " + bounds);
  }
  return ok();
}

}  // namespace quorvel::audio
