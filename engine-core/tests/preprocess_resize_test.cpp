#include "quorvel/core/preprocess/preprocess_resize.h"

#include <gtest/gtest.h>

#include <string>

#include "image_test_support.h"
#include "quorvel/core/preprocess/preprocess_filtered_resize.h"

namespace quorvel::preprocess {
namespace {

using testing::host_image;
using testing::max_channel_difference;
using testing::read_ppm;

// A grey image whose pixel (x, y) has the value 10 × y + x in every channel.
RgbImage numbered_grey(std::uint32_t width, std::uint32_t height) {
  RgbImage image{width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto value = static_cast<std::uint8_t>(10 * y + x);
      image.pixels.insert(image.pixels.end(), {value, value, value});
    }
  }
  return image;
}

// The red channel of every pixel, row by row.
std::vector<std::uint8_t> reds(const RgbImage& image) {
  std::vector<std::uint8_t> values;
  for (std::size_t index = 0; index < image.pixels.size(); index += 3) values.push_back(image.pixels[index]);
  return values;
}

RgbImage odd_source() { return read_ppm(host_image("rgb8_odd.ppm")); }

TEST(ResizeTorchNearest, PicksTheFlooredScaledIndex) {
  const Result<RgbImage> halved = resize_torch_nearest(numbered_grey(4, 4), 2, 2);
  ASSERT_TRUE(halved.has_value());
  EXPECT_EQ(reds(*halved), (std::vector<std::uint8_t>{0, 2, 20, 22}));

  const Result<RgbImage> enlarged = resize_torch_nearest(numbered_grey(2, 2), 3, 3);
  ASSERT_TRUE(enlarged.has_value());
  EXPECT_EQ(reds(*enlarged), (std::vector<std::uint8_t>{0, 0, 1, 0, 0, 1, 10, 10, 11}));
}

TEST(ResizeTorchNearest, RefusesAnyZeroSide) {
  const char* const message = "Failed to decode image: nearest resize requires non-zero source and target dimensions";
  const struct {
    RgbImage source;
    std::uint32_t width;
    std::uint32_t height;
  } cases[] = {
      {RgbImage{0, 2, {}}, 2, 2}, {RgbImage{2, 0, {}}, 2, 2}, {numbered_grey(2, 2), 0, 2}, {numbered_grey(2, 2), 2, 0}};
  for (const auto& test_case : cases) {
    const Result<RgbImage> resized = resize_torch_nearest(test_case.source, test_case.width, test_case.height);
    ASSERT_FALSE(resized.has_value());
    EXPECT_EQ(resized.error().display(), message);
  }
}

TEST(ResizeCv2Bilinear, InterpolatesBetweenHalfPixelCentresAndRepeatsEdges) {
  const RgbImage ramp{2, 1, {0, 0, 0, 255, 255, 255}};
  EXPECT_EQ(reds(resize_cv2_bilinear(ramp, 4, 1)), (std::vector<std::uint8_t>{0, 64, 191, 255}));
  EXPECT_EQ(resize_cv2_bilinear(ramp, 0, 3), (RgbImage{0, 3, {}}));
}

TEST(ResizeFiltered, UnchangedSizeCopiesThePicture) {
  const RgbImage source = odd_source();
  for (const ResampleFilter filter : {ResampleFilter::Triangle, ResampleFilter::CatmullRom, ResampleFilter::Lanczos3}) {
    EXPECT_EQ(resize_filtered(source, source.width, source.height, filter), source);
  }
}

// Every resizer on a real decoded odd-size image, shrinking, enlarging, along
// one axis only and to a single pixel, against values computed independently
// in 32-bit floats. Lanczos may differ by one step where the two sines differ
// in their last bit.
TEST(Resizers, MatchTheIndependentReference) {
  const RgbImage source = odd_source();
  const struct {
    const char* size;
    std::uint32_t width;
    std::uint32_t height;
  } sizes[] = {{"16x11", 16, 11}, {"50x30", 50, 30}, {"37x11", 37, 11}, {"1x1", 1, 1}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.size);
    const auto expected = [&](const std::string& method) {
      return read_ppm(host_image(method + "_" + size.size + ".ppm"));
    };
    const Result<RgbImage> nearest = resize_torch_nearest(source, size.width, size.height);
    ASSERT_TRUE(nearest.has_value());
    EXPECT_EQ(*nearest, expected("nearest"));
    EXPECT_EQ(resize_cv2_bilinear(source, size.width, size.height), expected("cv2_bilinear"));
    EXPECT_EQ(resize_filtered(source, size.width, size.height, ResampleFilter::Triangle), expected("triangle"));
    EXPECT_EQ(resize_filtered(source, size.width, size.height, ResampleFilter::CatmullRom), expected("catmull_rom"));
    EXPECT_LE(max_channel_difference(resize_filtered(source, size.width, size.height, ResampleFilter::Lanczos3),
                                     expected("lanczos3")),
              1);
    // PIL's bilinear uses the same window and weights but rounds to 8 bits
    // between its two passes.
    EXPECT_LE(max_channel_difference(resize_filtered(source, size.width, size.height, ResampleFilter::Triangle),
                                     expected("pil_triangle")),
              1);
  }
}

}  // namespace
}  // namespace quorvel::preprocess
