/*
 * Tests the day or night decision from the bottom up: image_brightness_rgb on pixels built in
 * memory, then day_night on encoded files, which it has to decode before measuring. The
 * comparisons are mostly exact, so the order and precision of the luma arithmetic matter as well
 * as its result.
 */
#include "quorvel/core/daynight.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "image_test_support.h"

namespace quorvel::daynight {
namespace {

using testing::host_image;
using testing::read_bytes;

RgbImage uniform(std::uint32_t width, std::uint32_t height, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  RgbImage image{width, height, {}};
  // The count is widened to 64 bits before multiplying, so large sizes cannot wrap.
  for (std::uint64_t pixel = 0; pixel < std::uint64_t{width} * height; ++pixel) {
    image.pixels.insert(image.pixels.end(), {red, green, blue});
  }
  return image;
}

// In a 9x9 image the blocks start at 0 and 8 on each axis, so four pixels are sampled, three of
// them from partial blocks at the right and bottom edges.
TEST(ImageBrightness, MeanLumaOfTheTopLeftPixelOfEvery8By8Block) {
  RgbImage nine = uniform(9, 9, 0, 0, 0);
  for (const auto& [x, y] : {std::pair{0u, 0u}, {8u, 0u}, {0u, 8u}, {8u, 8u}}) {
    // Changes only the byte at the pixel's own offset, its red channel, so the expected mean is
    // 0.2126 * 200.
    nine.pixels[nine.offset(x, y)] = 200;
  }
  // The reverse picture: everything is white except the four samples, so reading any other pixel
  // would lift the result above zero.
  RgbImage nine_unsampled = uniform(9, 9, 255, 255, 255);
  for (const auto& [x, y] : {std::pair{0u, 0u}, {8u, 0u}, {0u, 8u}, {8u, 8u}}) {
    for (int channel = 0; channel < 3; ++channel) nine_unsampled.pixels[nine_unsampled.offset(x, y) + channel] = 0;
  }
  // Expected values are computed in double and narrowed once. The brackets in the one-pixel case
  // fix the order of addition, because floating-point sums depend on it and the comparison below
  // is exact.
  const struct {
    const char* label;
    RgbImage image;
    float brightness;
  } cases[] = {
      {"empty", RgbImage{0, 5, {}}, 0.0f},
      {"one pixel", uniform(1, 1, 10, 20, 30), static_cast<float>(0.0722 * 30 + (0.7152 * 20 + 0.2126 * 10))},
      {"pure red", uniform(3, 2, 255, 0, 0), static_cast<float>(0.2126 * 255)},
      {"pure green", uniform(3, 2, 0, 255, 0), static_cast<float>(0.7152 * 255)},
      {"9x9 red samples", nine, static_cast<float>(0.2126 * 200)},
      {"9x9, only the samples are black", nine_unsampled, 0.0f},
  };
  for (const auto& test_case : cases) {
    EXPECT_EQ(image_brightness_rgb(test_case.image), test_case.brightness) << test_case.label;
  }
  // Plain literals back up the table, whose expected values repeat the formula: 0.2126 * 255 =
  // 54.213 and 0.7152 * 255 = 182.376.
  EXPECT_FLOAT_EQ(image_brightness_rgb(uniform(3, 2, 255, 0, 0)), 54.213f);
  EXPECT_FLOAT_EQ(image_brightness_rgb(uniform(3, 2, 0, 255, 0)), 182.376f);
}

// The luma weights add up to 1, so a uniform grey has its own level as brightness, and these two
// files sit on either side of the limit.
TEST(DayNight, DecodedImagesAreNightUpToAndIncluding85) {
  const struct {
    const char* file;
    bool is_night;
  } cases[] = {{"grey85.png", true}, {"grey86.png", false}};
  for (const auto& test_case : cases) {
    const Result<DayNight> result = day_night(read_bytes(host_image(test_case.file)));
    // Fatal, because the lines below dereference the result.
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_FLOAT_EQ(result->mean_brightness, test_case.is_night ? 85.0f : 86.0f) << test_case.file;
    EXPECT_EQ(result->is_night, test_case.is_night) << test_case.file;
  }
}

// Brightness of real decoded pictures (an odd-size JPEG and PNG, a 16-bit
// PNG) against sums made independently from the expected pixels.
TEST(DayNight, MatchesTheIndependentBrightnessOfDecodedImages) {
  for (const std::string name : {"photo_odd", "rgb8_odd", "rgb16"}) {
    const std::string encoded = name + (name == "photo_odd" ? ".jpg" : ".png");
    const std::vector<std::uint8_t> expected_text = read_bytes(host_image(name + ".brightness"));
    // The file's bytes have no terminating zero, so they go through a string before strtof reads
    // them.
    const float expected = std::strtof(std::string(expected_text.begin(), expected_text.end()).c_str(), nullptr);
    const Result<DayNight> result = day_night(read_bytes(host_image(encoded)));
    ASSERT_TRUE(result.has_value()) << result.error().display();
    // Written as a negated comparison so that exactly 85 counts as night.
    EXPECT_EQ(*result, (DayNight{expected, !(expected > 85.0f)})) << name;
  }
}

TEST(DayNight, UndecodableBytesFailWithTheDecodeError) {
  const std::string text = "plain text, not a picture";
  const Result<DayNight> result = day_night(std::vector<std::uint8_t>(text.begin(), text.end()));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display(), "Failed to decode image: the image format could not be determined");
}

}  // namespace
}  // namespace quorvel::daynight
