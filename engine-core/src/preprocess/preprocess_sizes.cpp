/*
 * Computes target dimensions and tensor lengths from sizes alone, without touching pixels. The two
 * resize rules work on the long and short side, and the sides are put back into width and height
 * order at the end.
 */
#include "quorvel/core/preprocess/preprocess_sizes.h"

#include <algorithm>
#include <limits>
#include <string>

#include "quorvel/types/saturating.h"

namespace quorvel::preprocess {
namespace {

// Width and height from the sides along and across the longer axis.
ImageSize oriented(std::uint32_t width, std::uint32_t height, std::uint32_t long_side, std::uint32_t short_side) {
  if (width > height) return {long_side, short_side};
  return {short_side, long_side};
}

}  // namespace

// Aims for min_side on the short side and falls back to max_side on the long one. For 1000x500
// with 400 and 600, the long side would be 800, so the result is 600x300. Both input sides must be
// non-zero, as they divide.
ImageSize min_max_side_dims(std::uint32_t width, std::uint32_t height, std::uint32_t min_side, std::uint32_t max_side) {
  const std::uint64_t short_side = std::min(width, height);
  const std::uint64_t long_side = std::max(width, height);
  std::uint64_t scaled_long = std::uint64_t{min_side} * long_side / short_side;
  std::uint64_t scaled_short = min_side;
  if (scaled_long > max_side) {
    scaled_long = max_side;
    scaled_short = std::uint64_t{max_side} * short_side / long_side;
  }
  return oriented(width, height, static_cast<std::uint32_t>(std::max<std::uint64_t>(scaled_long, 1)),
                  static_cast<std::uint32_t>(std::max<std::uint64_t>(scaled_short, 1)));
}

// The short side gets `size` itself and only the long side is computed: 640x480 with 240 gives
// 320x240.
ImageSize torchvision_shorter_side_dims(std::uint32_t width, std::uint32_t height, std::uint32_t size) {
  const float scaled = static_cast<float>(std::max(width, height)) * static_cast<float>(size) /
                       static_cast<float>(std::min(width, height));
  const std::uint32_t long_side = std::max(saturating_cast<std::uint32_t>(scaled), 1u);
  return oriented(width, height, long_side, std::max(size, 1u));
}

Result<std::size_t> checked_tensor_len_3hw(std::uint32_t height, std::uint32_t width) {
  std::size_t length = 0;
  // The builtin returns true when the product does not fit, so a wrapped length is not handed on.
  if (__builtin_mul_overflow(std::size_t{3} * height, std::size_t{width}, &length)) {
    return QuorvelEngineError::image_decode("image tensor size overflows the machine word: 3x" +
                                            std::to_string(height) + "x" + std::to_string(width));
  }
  return length;
}

}  // namespace quorvel::preprocess
