// Test pictures in the other colour layout: RGB made opaque RGBA, or RGBA
// with its alpha dropped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quorvel/core/image/image.h"

namespace quorvel {

template <std::uint32_t To, std::uint32_t From>
PackedImage<To> with_colour_of(const PackedImage<From>& image) {
  const std::size_t pixels = std::size_t{image.width} * image.height;
  PackedImage<To> converted{image.width, image.height, std::vector<std::uint8_t>(pixels * To, 255)};
  for (std::size_t pixel = 0; pixel < pixels; ++pixel) {
    std::copy_n(image.pixels.data() + pixel * From, 3, converted.pixels.data() + pixel * To);
  }
  return converted;
}

inline RgbaImage to_rgba(const RgbImage& image) { return with_colour_of<4>(image); }

inline RgbImage to_rgb(const RgbaImage& image) { return with_colour_of<3>(image); }

}  // namespace quorvel
