// Decoded pictures in host memory: packed 8-bit rows without padding, R, G, B
// (and A) per pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

template <std::uint32_t Channels>
struct PackedImage {
  static constexpr std::uint32_t kChannels = Channels;

  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // width × height × Channels bytes, rows top to bottom.
  std::vector<std::uint8_t> pixels;

  // Offset of the first byte of pixel (x, y). Precondition: x < width, y < height.
  std::size_t offset(std::uint32_t x, std::uint32_t y) const {
    return (static_cast<std::size_t>(y) * width + x) * Channels;
  }

  friend bool operator==(const PackedImage&, const PackedImage&) = default;
};

using RgbImage = PackedImage<3>;
// Straight (not premultiplied) alpha.
using RgbaImage = PackedImage<4>;

// A copy of the width × height region whose top-left pixel is (x, y).
// Precondition: the region lies inside the image.
RgbImage copy_region(const RgbImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                     std::uint32_t height);

}  // namespace quorvel
