#include "quorvel/viz/mel_image.h"

#include <optional>
#include <string>

#include "quorvel/audio/load_audio.h"
#include "quorvel/audio/mel_filterbank.h"
#include "quorvel/audio/mel_spectrogram.h"

namespace quorvel::viz {
namespace {

// Frames that fit whole, as the spectrogram cuts them; 0 when none fits.
std::uint64_t whole_frames(std::size_t samples, const audio::AudioPreprocessConfig& config) {
  if (samples < config.n_fft) return 0;
  return (samples - config.n_fft) / config.hop_length + 1;
}

// No PNG holds a wider image.
Result<void> check_width(std::uint64_t samples, const audio::AudioPreprocessConfig& config) {
  if (const std::uint64_t frames = whole_frames(samples, config); frames > kMaxSpectrogramColumns) {
    return QuorvelEngineError::audio_preprocess("spectrogram of " + std::to_string(frames) + " frames is wider than " +
                                                std::to_string(kMaxSpectrogramColumns) + " columns");
  }
  return ok();
}

}  // namespace

Result<RgbaImage> render_mel_spectrogram(const std::filesystem::path& audio_path,
                                         const audio::AudioPreprocessConfig& config) {
  if (auto valid = config.validate(); !valid) return std::move(valid).error();
  // The header gives the width of a file that holds what it declares: an
  // over-wide one is refused before it is decoded.
  const AudioInput input(audio_path);
  if (const std::optional<std::uint64_t> declared = audio::declared_length_at_sample_rate(input, config.sample_rate)) {
    if (auto narrow = check_width(*declared, config); !narrow) return std::move(narrow).error();
  }
  QUORVEL_TRY(const audio::LoadedAudio loaded, audio::load_audio(input, config));
  // Refused before the bands are computed.
  if (auto narrow = check_width(loaded.samples.size(), config); !narrow) return std::move(narrow).error();
  QUORVEL_TRY(const audio::MelFilterbank filterbank, audio::MelFilterbank::create(config));
  QUORVEL_TRY(const audio::MelSpectrogram mel,
              audio::mel_spectrogram(loaded.samples, loaded.source_sample_rate, config, filterbank));
  if (mel.values.size() != mel.n_mels * mel.n_frames) {
    return QuorvelEngineError::audio_preprocess("mel tensor not contiguous");
  }
  return decibels_to_grey_image(mel.values, static_cast<std::uint32_t>(mel.n_mels),
                                static_cast<std::uint32_t>(mel.n_frames), config.top_db);
}

}  // namespace quorvel::viz
