#include "quorvel/core/image/image.h"

#include <algorithm>

#include "quorvel/types/allocation.h"

namespace quorvel {
namespace {

// The colour channels of `image` in a new layout; an added alpha is opaque.
template <std::uint32_t To, std::uint32_t From>
PackedImage<To> with_colour_of(const PackedImage<From>& image) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  PackedImage<To> converted{image.width, image.height, sized_vector<std::uint8_t>(pixels * To)};
  if constexpr (To == 4) std::fill(converted.pixels.begin(), converted.pixels.end(), std::uint8_t{255});
  for (std::size_t pixel = 0; pixel < pixels; ++pixel) {
    std::copy_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(pixel * From), 3,
                converted.pixels.begin() + static_cast<std::ptrdiff_t>(pixel * To));
  }
  return converted;
}

}  // namespace

RgbImage copy_region(const RgbImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                     std::uint32_t height) {
  RgbImage region{width, height, sized_vector<std::uint8_t>(std::size_t{width} * height * 3)};
  const std::size_t row_bytes = std::size_t{width} * 3;
  for (std::uint32_t row = 0; row < height; ++row) {
    const auto first = image.pixels.begin() + static_cast<std::ptrdiff_t>(image.offset(x, y + row));
    std::copy(first, first + static_cast<std::ptrdiff_t>(row_bytes),
              region.pixels.begin() + static_cast<std::ptrdiff_t>(row * row_bytes));
  }
  return region;
}

RgbaImage to_rgba(const RgbImage& image) { return with_colour_of<4>(image); }

RgbImage to_rgb(const RgbaImage& image) { return with_colour_of<3>(image); }

}  // namespace quorvel
