// Day or night from the mean brightness of an image, without any model.
#pragma once

#include <cstdint>
#include <span>

#include "quorvel/core/image/image.h"
#include "quorvel/types/result.h"

namespace quorvel::daynight {

struct DayNight {
  float mean_brightness = 0;  // 0..255
  bool is_night = false;

  friend bool operator==(const DayNight&, const DayNight&) = default;
};

// Decodes JPEG or PNG bytes (format from the content) to 8-bit RGB, pixels as
// stored. Fails with the "Failed to decode image: {}" kind.
Result<RgbImage> decode_rgb8(std::span<const std::uint8_t> encoded);

// The mean Rec. 709 luma of the top-left pixel of every 8 × 8 block; 0 for an
// empty image.
float image_brightness_rgb(const RgbImage& image);

// Night unless the mean brightness exceeds 85. Fails as `decode_rgb8`.
Result<DayNight> day_night(std::span<const std::uint8_t> encoded);

}  // namespace quorvel::daynight
