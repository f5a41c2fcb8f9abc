/*
 * Cuts a rectangle out of an RGB picture into a new one, row by row. The rectangle must lie within
 * the picture, as nothing here checks it.
 */
#include "quorvel/core/image/image.h"

#include <algorithm>

#include "quorvel/types/allocation.h"

namespace quorvel {

RgbImage copy_region(const RgbImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                     std::uint32_t height) {
  RgbImage region{width, height, sized_vector<std::uint8_t>(std::size_t{width} * height * 3)};
  // Three bytes a pixel, rows packed without padding: at width 10 a row takes 30 bytes and row 2
  // starts at byte 60.
  const std::size_t row_bytes = std::size_t{width} * 3;
  for (std::uint32_t row = 0; row < height; ++row) {
    const auto first = image.pixels.begin() + static_cast<std::ptrdiff_t>(image.offset(x, y + row));
    std::copy(first, first + static_cast<std::ptrdiff_t>(row_bytes),
              region.pixels.begin() + static_cast<std::ptrdiff_t>(row * row_bytes));
  }
  return region;
}

}  // namespace quorvel
