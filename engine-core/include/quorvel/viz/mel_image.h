// The grey image of a mel spectrogram: time to the right, frequency upward.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "quorvel/audio/audio_preprocess_config.h"
#include "quorvel/core/image/image.h"
#include "quorvel/types/result.h"

namespace quorvel::viz {

// The widest spectrogram image drawn, in frames.
inline constexpr std::uint64_t kMaxSpectrogramColumns = 1'000'000;

// `decibels` holds n_mels × frames values, band-major (band m, frame t at
// m · frames + t). One column per frame and one row per band, band 0 at the
// bottom; each pixel is opaque grey round(255 · v^0.7) with v = (dB + T) / T
// clamped to [0, 1] and T = max(top_db, 0.001). Precondition: the sizes match.
// Asks the stop scope between blocks of pixels (stopped_error()).
Result<RgbaImage> decibels_to_grey_image(std::span<const float> decibels, std::uint32_t n_mels, std::uint32_t frames,
                                         float top_db);

// The grey spectrogram of a recording: decoded to mono at the settings' rate,
// turned into dB mel bands and drawn as `decibels_to_grey_image` draws them.
// Errors of loading, the filterbank and the spectrogram come back unchanged
// ("Invalid manifest: {}", "Failed to decode audio: {}", "Failed to resample
// audio: {}", "Audio preprocessing error: {}"). A recording of more frames
// than kMaxSpectrogramColumns is refused with "Audio preprocessing error:
// spectrogram of {} frames is wider than 1000000 columns" before any band is
// computed, and before it is decoded when its header gives the width.
Result<RgbaImage> render_mel_spectrogram(const std::filesystem::path& audio_path,
                                         const audio::AudioPreprocessConfig& config);

}  // namespace quorvel::viz
