// A decoded picture in host memory: packed 8-bit R, G, B rows without padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel {

struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // width × height × 3 bytes, rows top to bottom, each pixel R, G, B.
  std::vector<std::uint8_t> pixels;

  // Offset of the first byte of pixel (x, y). Precondition: x < width, y < height.
  std::size_t offset(std::uint32_t x, std::uint32_t y) const {
    return (static_cast<std::size_t>(y) * width + x) * 3;
  }

  friend bool operator==(const RgbImage&, const RgbImage&) = default;
};

// A copy of the width × height region whose top-left pixel is (x, y).
// Precondition: the region lies inside the image.
RgbImage copy_region(const RgbImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                     std::uint32_t height);

}  // namespace quorvel
