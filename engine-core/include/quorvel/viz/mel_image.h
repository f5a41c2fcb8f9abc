// The grey image of a mel spectrogram: time to the right, frequency upward.
#pragma once

#include <cstdint>
#include <span>

#include "quorvel/core/image.h"

namespace quorvel::viz {

// The widest spectrogram image drawn, in frames.
inline constexpr std::uint64_t kMaxSpectrogramColumns = 1'000'000;

// `decibels` holds n_mels × frames values, band-major (band m, frame t at
// m · frames + t). One column per frame and one row per band, band 0 at the
// bottom; each pixel is opaque grey round(255 · v^0.7) with v = (dB + T) / T
// clamped to [0, 1] and T = max(top_db, 0.001). Precondition: the sizes match.
RgbaImage decibels_to_grey_image(std::span<const float> decibels, std::uint32_t n_mels, std::uint32_t frames,
                                 float top_db);

}  // namespace quorvel::viz
