/*
 * Checks resize_crop_rgb, which can cut a square first, then resizes, and can cut the centre out
 * to reach the model's input size. One test compares whole pictures with stored references. The
 * next two use nearest sampling on pictures whose pixels hold their own coordinates, so that the
 * first output pixel reveals where the crop began. The last feeds settings that cannot produce the
 * requested size and compares the full error text.
 */
#include "quorvel/core/preprocess/preprocess_resize_crop.h"

#include <gtest/gtest.h>

#include <string>

#include "image_test_support.h"

namespace quorvel::preprocess {
namespace {

using testing::host_image;
using testing::max_channel_difference;
using testing::read_ppm;

// A picture whose pixel (x, y) is (x, y, 7) (both below 256 here).
RgbImage coordinates(std::uint32_t width, std::uint32_t height) {
  RgbImage image{width, height, {}};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Pixels are appended row by row, so the y loop has to stay outside the x loop for the
      // stored coordinates to match the positions.
      image.pixels.insert(image.pixels.end(),
                          {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), std::uint8_t{7}});
    }
  }
  return image;
}

// In ShorterSide mode the tables below put the target in the first number and leave the second at
// 0. Exact mode reads both as width and height, and a 0 there is refused.
ResizeCropConfig settings(UnsignedPair resize_size, bool pre_crop_square, ResizeMode mode, bool center_crop) {
  return ResizeCropConfig{resize_size, pre_crop_square, mode, center_crop};
}

// The same table as RESIZE_CROP_CASES in tests/fixtures/gen_host_images.py,
// whose pictures come from independent resizes of the odd-size fixture.
TEST(ResizeCropRgb, MatchesTheIndependentReference) {
  const RgbImage source = read_ppm(host_image("rgb8_odd.ppm"));
  const struct {
    const char* label;
    // This is also the size of the reference picture. Where there is no centre crop, the resize
    // itself has to arrive at it.
    ImageSize input_size;
    ResizeCropConfig settings;
    Interpolation interpolation;
    // clang-format off
  } cases[] = {
      {"square_shorter20_crop16_bicubic", {16, 16}, settings({20, 0}, true, ResizeMode::ShorterSide, true),
       Interpolation::Bicubic},
      {"shorter16_crop16x14_lanczos", {16, 14}, settings({16, 0}, false, ResizeMode::ShorterSide, true),
       Interpolation::Lanczos},
      {"exact18x12_nearest", {18, 12}, settings({18, 12}, false, ResizeMode::Exact, false), Interpolation::Nearest},
      {"exact21x15_crop18x12_cv2", {18, 12}, settings({21, 15}, false, ResizeMode::Exact, true),
       Interpolation::Cv2Bilinear},
      {"square_shorter13_bilinear", {13, 13}, settings({13, 0}, true, ResizeMode::ShorterSide, false),
       Interpolation::Bilinear},
  };
  // clang-format on
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.label);
    const Result<RgbImage> prepared =
        resize_crop_rgb(source, test_case.input_size, test_case.settings, test_case.interpolation);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().display();
    // The label is part of the reference's file name, so renaming a case means renaming its
    // picture too.
    const RgbImage expected = read_ppm(host_image(std::string("resize_crop_") + test_case.label + ".ppm"));
    // Lanczos may differ by one step where the two sines differ in their last bit.
    EXPECT_LE(max_channel_difference(*prepared, expected), test_case.interpolation == Interpolation::Lanczos ? 1 : 0);
  }
}

// With nearest resizing to the same size, every output pixel names the source
// pixel it came from, so the crop offsets can be read off directly.
TEST(ResizeCropRgb, CropsAtRoundedHalfDifferences) {
  // The offset is half the size difference, with ties going to the even number: 1 / 2 = 0.5 gives
  // 0, 3 / 2 = 1.5 and 5 / 2 = 2.5 both give 2, and 7 / 2 = 3.5 gives 4. Rounding ties upwards
  // would give 1 and 3 for the first and third of these. The portrait case applies the same rule
  // to the square cut, where (15 - 10) / 2 = 2.5 starts at row 2.
  const struct {
    const char* label;
    RgbImage source;
    ImageSize input_size;
    ResizeCropConfig settings;
    std::uint8_t first_x;
    std::uint8_t first_y;
    // clang-format off
  } cases[] = {
      {"difference 1 rounds to 0", coordinates(225, 225), {224, 224},
       settings({225, 225}, false, ResizeMode::Exact, true), 0, 0},
      {"differences 3 and 5 round to 2", coordinates(27, 29), {24, 24},
       settings({27, 29}, false, ResizeMode::Exact, true), 2, 2},
      {"difference 7 rounds to 4", coordinates(17, 10), {10, 10}, settings({17, 10}, false, ResizeMode::Exact, true),
       4, 0},
      {"square pre-crop of a portrait picture", coordinates(10, 15), {10, 10},
       settings({10, 0}, true, ResizeMode::ShorterSide, false), 0, 2},
  };
  // clang-format on
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.label);
    const Result<RgbImage> prepared =
        resize_crop_rgb(test_case.source, test_case.input_size, test_case.settings, Interpolation::Nearest);
    ASSERT_TRUE(prepared.has_value()) << prepared.error().display();
    // The size is asserted first, so that an empty or wrongly sized result stops the test before
    // its pixels are indexed.
    ASSERT_EQ(prepared->width, test_case.input_size.first);
    ASSERT_EQ(prepared->height, test_case.input_size.second);
    // Red holds the source column and green the source row, so the first pixel gives both crop
    // offsets.
    EXPECT_EQ(prepared->pixels[0], test_case.first_x);
    EXPECT_EQ(prepared->pixels[1], test_case.first_y);
  }
}

TEST(ResizeCropRgb, ShorterSideOf300x200To256ThenCentreCrop224) {
  // The resize target is 384 × 256, so the crop starts at (80, 16): pixel
  // (x, y) of the crop samples column floor((x + 80) × 300 / 384).
  RgbImage source{300, 200, {}};
  // Columns from 256 on wrap around in a byte, which does no harm because the pixel checked below
  // comes from column 62.
  for (std::uint32_t y = 0; y < 200; ++y) {
    for (std::uint32_t x = 0; x < 300; ++x) {
      source.pixels.insert(source.pixels.end(),
                           {static_cast<std::uint8_t>(x % 256), static_cast<std::uint8_t>(y), std::uint8_t{0}});
    }
  }
  // The shorter side goes from 200 to 256, so the width becomes 300 × 256 / 200 = 384. The crop
  // then starts at (384 - 224) / 2 = 80 and (256 - 224) / 2 = 16.
  const Result<RgbImage> prepared = resize_crop_rgb(
      source, {224, 224}, settings({256, 0}, false, ResizeMode::ShorterSide, true), Interpolation::Nearest);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().display();
  EXPECT_EQ(prepared->pixels[0], 62);  // floor(80 × 300 / 384) = 62
  EXPECT_EQ(prepared->pixels[1], 12);  // floor(16 × 200 / 256) = 12
}

TEST(ResizeCropRgb, RefusesSettingsThatCannotGiveTheInputSize) {
  const RgbImage source = coordinates(30, 20);
  // The empty source also comes with a zero input size, yet its message is about the source, so
  // that check has to run first. In the last case the 30x20 source is scaled to a shorter side of
  // 8, which gives 30 × 8 / 20 = 12 columns. That is not the 8 asked for, and no crop is set to
  // remove the rest.
  const struct {
    const char* label;
    RgbImage source;
    ImageSize input_size;
    ResizeCropConfig settings;
    std::string message;
    // clang-format off
  } cases[] = {
      {"empty source", RgbImage{0, 4, {}}, {0, 0}, settings({8, 8}, false, ResizeMode::Exact, false),
       "Failed to decode image: resize_crop requires a non-empty source image"},
      {"zero input size", source, {0, 8}, settings({8, 8}, false, ResizeMode::Exact, false),
       "Invalid manifest: resize_crop input_size dimensions must be > 0"},
      {"zero resize size", source, {8, 8}, settings({8, 0}, false, ResizeMode::Exact, true),
       "Invalid manifest: resize_crop resize_size dimensions must be > 0"},
      {"resized narrower than the crop", source, {8, 8}, settings({7, 9}, false, ResizeMode::Exact, true),
       "Invalid manifest: resize_crop: resized width 7 is smaller than center-crop target 8"},
      {"resized lower than the crop", source, {8, 8}, settings({9, 7}, false, ResizeMode::Exact, true),
       "Invalid manifest: resize_crop: resized height 7 is smaller than center-crop target 8"},
      {"size differs without crop", source, {8, 8}, settings({8, 0}, false, ResizeMode::ShorterSide, false),
       "Invalid manifest: resize_crop produced 12x8 but model input_size is 8x8 (set center_crop=true, or "
       "resize_size to match input_size)"},
  };
  // clang-format on
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.label);
    const Result<RgbImage> prepared =
        resize_crop_rgb(test_case.source, test_case.input_size, test_case.settings, Interpolation::Bilinear);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().display(), test_case.message);
  }
}

}  // namespace
}  // namespace quorvel::preprocess
