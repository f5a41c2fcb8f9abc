#include "quorvel/viz/mel_image.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "quorvel/types/allocation.h"

#include "quorvel/types/saturating.h"

namespace quorvel::viz {

RgbaImage decibels_to_grey_image(std::span<const float> decibels, std::uint32_t n_mels, std::uint32_t frames,
                                 float top_db) {
  assert(decibels.size() == std::size_t{n_mels} * frames && "one value per band and frame");
  const float range = std::max(top_db, 0.001F);
  RgbaImage image{frames, n_mels, sized_vector<std::uint8_t>(std::size_t{frames} * n_mels * 4)};
  for (std::uint32_t band = 0; band < n_mels; ++band) {
    const std::uint32_t row = n_mels - 1 - band;
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
      const float level = std::clamp((decibels[std::size_t{band} * frames + frame] + range) / range, 0.0F, 1.0F);
      const auto grey = saturating_cast<std::uint8_t>(std::round(255.0F * std::pow(level, 0.7F)));
      std::uint8_t* pixel = image.pixels.data() + image.offset(frame, row);
      std::fill_n(pixel, 3, grey);
      pixel[3] = 255;
    }
  }
  return image;
}

}  // namespace quorvel::viz
