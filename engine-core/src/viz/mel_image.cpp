/*
 * Turns a mel spectrogram in decibels into an opaque grey image, one pixel per band and frame,
 * with time running right and the bands stacked upwards. The work goes in blocks, and an error
 * from the block loop discards the image.
 */
#include "quorvel/viz/mel_image.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "quorvel/types/allocation.h"
#include "quorvel/types/checked_blocks.h"
#include "quorvel/types/saturating.h"

namespace quorvel::viz {

Result<RgbaImage> decibels_to_grey_image(std::span<const float> decibels, std::uint32_t n_mels, std::uint32_t frames,
                                         float top_db) {
  assert(decibels.size() == std::size_t{n_mels} * frames && "one value per band and frame");
  // The lower limit keeps the division below from dividing by zero or a negative range.
  const float range = std::max(top_db, 0.001F);
  // Reserved, then added row after row a checked block of pixels at a time.
  RgbaImage image{frames, n_mels, reserved_vector<std::uint8_t>(std::size_t{frames} * n_mels * 4)};
  if (auto drawn = for_each_checked_block(
          std::size_t{frames} * n_mels, kItemsPerStopCheck,
          [&](std::size_t first, std::size_t end) {
            image.pixels.resize(end * 4);
            for (std::size_t index = first; index < end; ++index) {
              const std::size_t row = index / frames;
              // Image rows run downwards, so the highest band goes to row 0: with 3 bands, row 0
              // reads band 2.
              const std::size_t band = n_mels - 1 - row;
              // Maps -range to 0 and 0 dB to 1. With a range of 80, -40 dB gives level 0.5, and
              // the 0.7 power lifts it to grey 157 instead of 128.
              const float level = std::clamp((decibels[band * frames + index % frames] + range) / range, 0.0F, 1.0F);
              const auto grey = saturating_cast<std::uint8_t>(std::round(255.0F * std::pow(level, 0.7F)));
              std::uint8_t* pixel = image.pixels.data() + index * 4;
              std::fill_n(pixel, 3, grey);
              pixel[3] = 255;
            }
          });
      !drawn) {
    return std::move(drawn).error();
  }
  return image;
}

}  // namespace quorvel::viz
