// The log-mel front-end settings of mel-spectrogram models (window
// "hann_symmetric", mel scale and filter normalisation "slaney", the only
// combination manifests accept) and their checks.
#pragma once

#include <cstdint>

#include "quorvel/types/manifest/preprocess_method.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

struct AudioPreprocessConfig {
  std::uint32_t sample_rate = 0;  // Hz
  std::uint32_t n_fft = 0;        // FFT and frame length in samples
  std::uint32_t hop_length = 0;   // samples between frame starts
  std::uint32_t n_mels = 0;
  float fmin = 0;    // Hz
  float fmax = 0;    // Hz
  float top_db = 0;  // dynamic range kept below the maximum
  bool fill_highfreq = false;

  // Checks, in order: the sample rate, n_fft >= 2, the hop length, n_mels,
  // finite 0 <= fmin < fmax, fmax within Nyquist, a finite positive top_db,
  // and that fmin and fmax are far enough apart for every band to have
  // distinct edges. Fails with the "Audio preprocessing error: {}" kind.
  Result<void> validate() const;

  friend bool operator==(const AudioPreprocessConfig&, const AudioPreprocessConfig&) = default;
};

// The front-end settings of a manifest's "mel_spectrogram" preprocessing table.
AudioPreprocessConfig config_of(const preprocess::MelSpectrogram& settings);

}  // namespace quorvel::audio
