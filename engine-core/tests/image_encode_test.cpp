// Encoding: PNGs read back exactly (alpha included), JPEGs read back close to
// their source, and the encoders' refusals.
#include "quorvel/core/image/image_encode.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "colour_layouts.h"
#include "quorvel/core/image/image_decode.h"

namespace quorvel::image {
namespace {

// Red rises with x, green with y, blue stays 90 and alpha grows along the diagonal, so swapped
// axes or channels show up. Integer division keeps red below 255: at width 33 the last column
// gives 32 * 255 / 33 = 247. The top-left pixel has alpha 0 but blue 90, so colour dropped under
// full transparency would show too.
RgbaImage gradient(std::uint32_t width, std::uint32_t height) {
  RgbaImage image{width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      image.pixels.insert(image.pixels.end(),
                          {static_cast<std::uint8_t>(x * 255 / width), static_cast<std::uint8_t>(y * 255 / height), 90,
                           static_cast<std::uint8_t>((x + y) % 256)});
    }
  }
  return image;
}

TEST(ImageEncode, PngRoundTripKeepsEveryByte) {
  const RgbaImage image = gradient(33, 17);
  const Result<std::vector<std::uint8_t>> encoded = encode_png(image);
  ASSERT_TRUE(encoded.has_value()) << encoded.error().display();
  const Result<RgbaImage> decoded = decode_rgba(*encoded, ImageFormat::Png);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
  EXPECT_EQ(*decoded, image);
}

TEST(ImageEncode, JpegRoundTripStaysClose) {
  const RgbImage image = to_rgb(gradient(64, 48));
  const Result<std::vector<std::uint8_t>> encoded = encode_jpeg(image, 75);
  ASSERT_TRUE(encoded.has_value()) << encoded.error().display();
  const Result<RgbImage> decoded = decode(*encoded, ImageFormat::Jpeg);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().display();
  // A wrong size ends the test here, because the loop below indexes the decoded pixels by the
  // source's count.
  ASSERT_EQ(decoded->width, 64u);
  ASSERT_EQ(decoded->height, 48u);
  int largest_difference = 0;
  for (std::size_t index = 0; index < image.pixels.size(); ++index) {
    // Both bytes are promoted to int before the subtraction, so 10 - 14 is -4 and counts as 4, not
    // as a wrapped 252.
    largest_difference = std::max(largest_difference, std::abs(image.pixels[index] - decoded->pixels[index]));
  }
  EXPECT_LE(largest_difference, 12);
}

TEST(ImageEncode, JpegRefusesImagesItCannotHold) {
  EXPECT_EQ(encode_jpeg(RgbImage{}, 75).error().display(), "a JPEG cannot hold a 0x0 image");
  // The buffer holds all 210000 bytes, so only the width is out of range: JPEG stores each side in
  // 16 bits, at most 65535.
  const RgbImage too_wide{70000, 1, std::vector<std::uint8_t>(70000 * 3)};
  EXPECT_EQ(encode_jpeg(too_wide, 75).error().display(), "a JPEG cannot hold a 70000x1 image");
}

}  // namespace
}  // namespace quorvel::image
