#include "quorvel/core/daynight.h"

#include "quorvel/core/image/image_decode.h"

namespace quorvel::daynight {
namespace {

// One pixel in 64 is enough to tell day from night and costs little next to decoding.
constexpr std::uint64_t kSampleSpacing = 8;
constexpr float kNightThreshold = 85.0f;

}  // namespace

Result<RgbImage> decode_rgb8(std::span<const std::uint8_t> encoded) { return image::decode(encoded); }

float image_brightness_rgb(const RgbImage& image) {
  if (image.width == 0 || image.height == 0) return 0.0f;
  double sum = 0.0;
  std::uint64_t samples = 0;
  // 64-bit positions: stepping past a side near the 32-bit limit must not wrap.
  for (std::uint64_t y = 0; y < image.height; y += kSampleSpacing) {
    for (std::uint64_t x = 0; x < image.width; x += kSampleSpacing) {
      const std::uint8_t* pixel =
          &image.pixels[image.offset(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))];
      sum += 0.0722 * pixel[2] + (0.7152 * pixel[1] + 0.2126 * pixel[0]);
      ++samples;
    }
  }
  return static_cast<float>(sum / static_cast<double>(samples));
}

Result<DayNight> day_night(std::span<const std::uint8_t> encoded) {
  QUORVEL_TRY(const RgbImage image, decode_rgb8(encoded));
  const float brightness = image_brightness_rgb(image);
  return DayNight{brightness, !(brightness > kNightThreshold)};
}

}  // namespace quorvel::daynight
