#include "quorvel/viz/mel_image.h"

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

}  // namespace

Result<RgbaImage> render_mel_spectrogram(const std::filesystem::path& audio_path,
                                         const audio::AudioPreprocessConfig& config) {
  QUORVEL_TRY(const audio::LoadedAudio loaded, audio::load_audio(AudioInput(audio_path), config));
  // Refused before the bands are computed: no PNG holds a wider image.
  if (const std::uint64_t frames = whole_frames(loaded.samples.size(), config); frames > kMaxSpectrogramColumns) {
    return QuorvelEngineError::audio_preprocess("spectrogram of " + std::to_string(frames) + " frames is wider than " +
                                                std::to_string(kMaxSpectrogramColumns) + " columns");
  }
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
