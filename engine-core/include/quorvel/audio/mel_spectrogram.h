// The host log-mel spectrogram: symmetric Hann frames without centring, power
// spectra, the filterbank product, decibels and the optional high-band fill.
// It is the reference the GPU front-end follows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorvel/audio/audio_preprocess_config.h"
#include "quorvel/audio/mel_filterbank.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

struct MelSpectrogram {
  std::vector<float> values;  // n_mels x n_frames, band m of frame t at m * n_frames + t
  std::size_t n_mels = 0;
  std::size_t n_frames = 0;

  friend bool operator==(const MelSpectrogram&, const MelSpectrogram&) = default;
};

// Power spectra of the frames that fit whole: n_frames x (n_fft / 2 + 1)
// values, power = im^2 + re^2 of the unnormalised transform of the frame
// times the symmetric Hann window. Logs the window_frame and fft stages.
// Fails with the "Audio preprocessing error: {}" kind: "Audio segment too
// short for STFT" or "FFT error: {}". Preconditions: n_fft >= 2, hop >= 1.
Result<std::vector<float>> stft_power(std::span<const float> samples, std::uint32_t n_fft, std::uint32_t hop_length);

// Samples at config.sample_rate into decibels per band and frame;
// `source_sample_rate` (the recording's own rate) only decides the high-band
// fill. Fails with the "Audio preprocessing error: {}" kind: the configuration
// checks, filterbank sizes that do not fit it, and the STFT failures.
Result<MelSpectrogram> mel_spectrogram(std::span<const float> samples, std::uint32_t source_sample_rate,
                                       const AudioPreprocessConfig& config, const MelFilterbank& filterbank);

}  // namespace quorvel::audio
