/*
 * Resizes RGB images by point sampling, taking either one source pixel per output pixel or a
 * weighted blend of four. Both resizers first work out the source positions for the output columns
 * and for the output rows, then walk the output row by row and write three bytes per pixel. The
 * axes are independent, so these tables hold width plus height entries and are reused for the
 * whole image.
 */
#include "quorvel/core/preprocess/preprocess_resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "quorvel/types/saturating.h"

namespace quorvel::preprocess {
namespace {

// For each output index, the source index the tensor library's nearest rule picks.
std::vector<std::uint32_t> nearest_indices(std::uint32_t source_size, std::uint32_t target_size) {
  // Going from 4 to 2 gives a scale of 2 and indices 0 and 2; going from 2 to 4 gives 0.5 and
  // indices 0, 0, 1, 1.
  const float scale = static_cast<float>(source_size) / static_cast<float>(target_size);
  std::vector<std::uint32_t> indices(target_size);
  for (std::uint32_t index = 0; index < target_size; ++index) {
    const float position = std::floor(static_cast<float>(index) * scale);
    // The product is rounded to float, so the cap keeps an index that reaches source_size inside
    // the image. A source_size of 0 would wrap the cap, so callers must exclude it.
    indices[index] = std::min(saturating_cast<std::uint32_t>(position), source_size - 1);
  }
  return indices;
}

// The two source taps of one output index and the weight of the second.
struct BilinearTaps {
  std::uint32_t first;
  std::uint32_t second;
  float fraction;
};

// Matches pixel centres, not corners: from 4 to 2, index 0 lands at 0.5 * 2 - 0.5 = 0.5, halfway
// between source pixels 0 and 1.
std::vector<BilinearTaps> bilinear_taps(std::uint32_t source_size, std::uint32_t target_size) {
  const float scale = static_cast<float>(source_size) / static_cast<float>(target_size);
  const std::int64_t last = std::int64_t{source_size} - 1;
  std::vector<BilinearTaps> taps(target_size);
  for (std::uint32_t index = 0; index < target_size; ++index) {
    const float position = (static_cast<float>(index) + 0.5f) * scale - 0.5f;
    const float floored = std::floor(position);
    // Signed, because enlarging can start before the first pixel: from 2 to 4, index 0 lands at
    // -0.25, whose floor is -1.
    const std::int64_t first = saturating_cast<std::int32_t>(floored);
    // Beyond an edge both taps clamp to the same pixel, so the fraction no longer matters there.
    taps[index] = {static_cast<std::uint32_t>(std::clamp<std::int64_t>(first, 0, last)),
                   static_cast<std::uint32_t>(std::clamp<std::int64_t>(first + 1, 0, last)), position - floored};
  }
  return taps;
}

}  // namespace

Result<RgbImage> resize_torch_nearest(const RgbImage& source, std::uint32_t target_width, std::uint32_t target_height) {
  if (source.width == 0 || source.height == 0 || target_width == 0 || target_height == 0) {
    return QuorvelEngineError::image_decode("nearest resize requires non-zero source and target dimensions");
  }
  const std::vector<std::uint32_t> columns = nearest_indices(source.width, target_width);
  const std::vector<std::uint32_t> rows = nearest_indices(source.height, target_height);
  RgbImage resized{target_width, target_height,
                   std::vector<std::uint8_t>(std::uint64_t{target_width} * target_height * 3)};
  auto target = resized.pixels.begin();
  for (const std::uint32_t row : rows) {
    for (const std::uint32_t column : columns) {
      const auto pixel = source.pixels.begin() + static_cast<std::ptrdiff_t>(source.offset(column, row));
      target = std::copy(pixel, pixel + 3, target);
    }
  }
  return resized;
}

RgbImage resize_cv2_bilinear(const RgbImage& source, std::uint32_t target_width, std::uint32_t target_height) {
  // Source sides must be non-zero: a zero side would give std::clamp the bounds 0 and -1, which it
  // does not allow.
  const std::vector<BilinearTaps> columns = bilinear_taps(source.width, target_width);
  const std::vector<BilinearTaps> rows = bilinear_taps(source.height, target_height);
  RgbImage resized{target_width, target_height,
                   std::vector<std::uint8_t>(std::uint64_t{target_width} * target_height * 3)};
  auto target = resized.pixels.begin();
  for (const BilinearTaps& row : rows) {
    for (const BilinearTaps& column : columns) {
      const std::uint8_t* top_left = &source.pixels[source.offset(column.first, row.first)];
      const std::uint8_t* top_right = &source.pixels[source.offset(column.second, row.first)];
      const std::uint8_t* bottom_left = &source.pixels[source.offset(column.first, row.second)];
      const std::uint8_t* bottom_right = &source.pixels[source.offset(column.second, row.second)];
      for (int channel = 0; channel < 3; ++channel) {
        const float dx = column.fraction;
        const float dy = row.fraction;
        const float top =
            static_cast<float>(top_left[channel]) * (1.0f - dx) + static_cast<float>(top_right[channel]) * dx;
        const float bottom =
            static_cast<float>(bottom_left[channel]) * (1.0f - dx) + static_cast<float>(bottom_right[channel]) * dx;
        // Rounding happens once, after both blends, with halves going up: 10 and 13 at equal
        // weight give 11.5, stored as 12.
        const float value = top * (1.0f - dy) + bottom * dy;
        *target++ = static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f));
      }
    }
  }
  return resized;
}

}  // namespace quorvel::preprocess
