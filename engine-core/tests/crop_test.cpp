/*
 * Tests the two steps of cutting a detection out of an image: crop_window picks a pixel rectangle
 * or a reason to skip, and extract_crop copies a rectangle's bytes. The window tests are tables of
 * cases run through check_windows, covering the round-clamp rule, which works from the normalised
 * box, and the truncate-extent rule, which works from the detector's pixel box. Expected
 * rectangles also carry the coordinate source, which differs between the two rules.
 */
#include "quorvel/core/crop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace quorvel::crop {
namespace {

using Window = std::variant<CropRect, CropSkipReason>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Label, id and confidence are fixed, since the cases vary only the boxes. Leaving out the pixel
// box stands for a detector that gave none.
Detection detection(BBox bbox, std::optional<BBox> pixel_bbox = std::nullopt) {
  return Detection{"deer", 3, 0.9f, bbox, pixel_bbox};
}

CropConfig round_clamp(std::uint32_t expand = 0) { return CropConfig{CropWindow::RoundClamp, expand, 1}; }
CropConfig truncate_extent(std::uint32_t expand = 0) { return CropConfig{CropWindow::TruncateExtent, expand, 1}; }

CropRect normalized(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  return {x, y, width, height, CropCoordinateSource::NormalizedBbox};
}
CropRect pixels(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  return {x, y, width, height, CropCoordinateSource::DetectorPixels};
}

// One table row. The expected value is either a rectangle or a skip reason, so kept and skipped
// crops can share a table.
struct WindowCase {
  const char* label;
  Detection detection;
  std::uint32_t width;
  std::uint32_t height;
  CropConfig config;
  Window expected;
};

void check_windows(std::initializer_list<WindowCase> cases) {
  for (const WindowCase& test_case : cases) {
    // A failing row does not stop the loop, and its label tells which row it was.
    EXPECT_EQ(crop_window(test_case.detection, test_case.width, test_case.height, test_case.config), test_case.expected)
        << test_case.label;
  }
}

// A valid normalised box. The truncate-extent cases need one to get past the shared box check,
// although their expected rectangles come from the pixel box alone.
const BBox kFineBox{0.1f, 0.1f, 0.5f, 0.5f};

// The pixel box is valid in every row, so InvalidBbox can only come from the image size or the
// normalised box. That holds for truncate-extent too, which must refuse a bad normalised box even
// though it takes its coordinates from the pixels.
TEST(CropWindow, BothRulesNeedAnImageAndAFiniteNonEmptyNormalisedBox) {
  const BBox fine_pixels{10, 10, 50, 50};
  for (const CropConfig& config : {round_clamp(), truncate_extent()}) {
    SCOPED_TRACE(config.window == CropWindow::RoundClamp ? "round_clamp" : "truncate_extent");
    check_windows({
        {"zero width", detection(kFineBox, fine_pixels), 0, 100, config, CropSkipReason::InvalidBbox},
        {"zero height", detection(kFineBox, fine_pixels), 100, 0, config, CropSkipReason::InvalidBbox},
        {"x_min = x_max", detection({0.3f, 0.1f, 0.3f, 0.5f}, fine_pixels), 100, 100, config,
         CropSkipReason::InvalidBbox},
        {"y_min > y_max", detection({0.1f, 0.6f, 0.5f, 0.5f}, fine_pixels), 100, 100, config,
         CropSkipReason::InvalidBbox},
        {"NaN", detection({kNaN, 0.1f, 0.5f, 0.5f}, fine_pixels), 100, 100, config, CropSkipReason::InvalidBbox},
        {"infinite", detection({0.1f, 0.1f, kInfinity, 0.5f}, fine_pixels), 100, 100, config,
         CropSkipReason::InvalidBbox},
    });
  }
}

TEST(CropWindow, RoundClampRoundsTheNormalisedBoxAndClampsIt) {
  const BBox box{0.1f, 0.2f, 0.30049f, 0.5f};
  // Edges are rounded, not the width: 0.30049 * 1000 gives 300, so the first width is 300 - 100 =
  // 200. Expanding by 150 moves the left edge from 100 to 0 and the top from 160 to 10, with the
  // right at 450 and the bottom at 550. For halves, 2.5 and 7.5 become 3 and 8. The size check
  // follows expansion: rows 500 to 501 alone would be degenerate, but growing by 1 gives 499 to
  // 502, a height of 3.
  check_windows({
      {"rounded to pixels", detection(box), 1000, 800, round_clamp(), normalized(100, 160, 200, 240)},
      {"expanded, stopping at the edges", detection(box), 1000, 800, round_clamp(150), normalized(0, 10, 450, 540)},
      {"halves round away from zero", detection({0.25f, 0.25f, 0.75f, 0.75f}), 10, 10, round_clamp(),
       normalized(3, 3, 5, 5)},
      {"one pixel wide is degenerate", detection({0.5f, 0.5f, 0.5009f, 0.9f}), 1000, 1000, round_clamp(),
       CropSkipReason::Degenerate},
      {"two pixels wide is kept", detection({0.5f, 0.5f, 0.502f, 0.9f}), 1000, 1000, round_clamp(),
       normalized(500, 500, 2, 400)},
      {"one pixel high grows by expansion", detection({0.5f, 0.5f, 0.6f, 0.5009f}), 1000, 1000, round_clamp(1),
       normalized(499, 499, 102, 3)},
      {"values outside [0, 1] are clamped", detection({-0.5f, -1.0f, 1.5f, 2.0f}), 40, 30, round_clamp(),
       normalized(0, 0, 40, 30)},
      {"wholly right of the image", detection({1.2f, 0.1f, 1.5f, 0.5f}), 100, 100, round_clamp(),
       CropSkipReason::Degenerate},
      {"expansion near the 32-bit limit saturates", detection({0.1f, 0.1f, 0.5f, 0.5f}), 100, 100,
       round_clamp(std::numeric_limits<std::uint32_t>::max()), normalized(0, 0, 100, 100)},
  });
}

TEST(CropWindow, TruncateExtentTruncatesTheDetectorPixelBox) {
  // The start and the extent are truncated separately: 60.1 - 20.2 = 39.9 gives height 39, where
  // truncating both edges would give 40. With a left edge of -10.5 the extent is 60.7, so the
  // right edge is -10 + 60 = 50 and the width after clamping is 50, not 60. An extent of 0.4 is
  // raised to one pixel, yet a box wholly outside the image stays degenerate. Expanding 10.7 to
  // 50.9 by 5 gives 5.7 to 55.9, hence start 5 and width 50.
  check_windows({
      {"truncated start and extent", detection(kFineBox, BBox{10.7f, 20.2f, 50.9f, 60.1f}), 100, 100, truncate_extent(),
       pixels(10, 20, 40, 39)},
      {"right edge from the unclamped left", detection(kFineBox, BBox{-10.5f, 5, 50.2f, 30}), 100, 100,
       truncate_extent(), pixels(0, 5, 50, 25)},
      {"a sliver becomes one pixel", detection(kFineBox, BBox{10, 10, 10.4f, 20}), 100, 100, truncate_extent(),
       pixels(10, 10, 1, 10)},
      {"no pixel box", detection(kFineBox), 100, 100, truncate_extent(), CropSkipReason::CoordsUnavailable},
      {"pixel box empty", detection(kFineBox, BBox{10, 10, 10, 20}), 100, 100, truncate_extent(),
       CropSkipReason::InvalidBbox},
      {"pixel box not finite", detection(kFineBox, BBox{10, kNaN, 20, 20}), 100, 100, truncate_extent(),
       CropSkipReason::InvalidBbox},
      {"wholly right of the image", detection(kFineBox, BBox{120, 10, 130, 20}), 100, 100, truncate_extent(),
       CropSkipReason::Degenerate},
      {"wholly left of the image", detection(kFineBox, BBox{-30, 10, -20, 20}), 100, 100, truncate_extent(),
       CropSkipReason::Degenerate},
      {"unclamped past the far edge", detection(kFineBox, BBox{90.5f, 95, 130, 140}), 100, 100, truncate_extent(),
       pixels(90, 95, 10, 5)},
      {"expanded and clamped in floats", detection(kFineBox, BBox{10.7f, 3.5f, 50.9f, 97.5f}), 100, 100,
       truncate_extent(5), pixels(5, 0, 50, 100)},
      {"huge box saturates instead of wrapping", detection(kFineBox, BBox{5.0f, 5.0f, 3e38f, 3e38f}), 4000000000u,
       4000000000u, truncate_extent(), pixels(5, 5, 3999999995u, 3999999995u)},
  });
}

TEST(ExtractCrop, CopiesTheRectangleAsPackedRawRgb) {
  RgbImage image{4, 3, {}};
  // Each byte holds its own index, so the expected data shows directly which source offsets were
  // copied.
  for (std::uint8_t value = 0; value < 36; ++value) image.pixels.push_back(value);

  // A source row is 4 * 3 = 12 bytes, so pixel (1, 1) starts at 12 + 3 = 15 and the next row's
  // part at 27.
  const ImageInput inside = extract_crop(image, pixels(1, 1, 2, 2));
  EXPECT_EQ(std::get<RawImage>(inside).data,
            (std::vector<std::uint8_t>{15, 16, 17, 18, 19, 20, 27, 28, 29, 30, 31, 32}));
  const RawImage& inside_raw = std::get<RawImage>(inside);
  // The stride is that of the crop, 2 * 3 = 6, and not the 12 of the source row.
  EXPECT_EQ((std::tuple{inside_raw.width, inside_raw.height, inside_raw.stride, inside_raw.format}),
            (std::tuple{2u, 2u, 6u, PixelFormat::Rgb}));

  // A rectangle reaching past the image is clamped to it.
  const RawImage clamped = std::get<RawImage>(extract_crop(image, normalized(3, 2, 5, 5)));
  // Only pixel (3, 2) is left, at offset 2 * 12 + 3 * 3 = 33.
  EXPECT_EQ(clamped.data, (std::vector<std::uint8_t>{33, 34, 35}));
  EXPECT_EQ((std::tuple{clamped.width, clamped.height, clamped.stride}), (std::tuple{1u, 1u, 3u}));
  // A start beyond both edges gives an empty image of size zero rather than a failure.
  const RawImage outside = std::get<RawImage>(extract_crop(image, normalized(9, 9, 2, 2)));
  EXPECT_EQ((std::tuple{outside.data.size(), outside.width, outside.height}), (std::tuple{0ul, 0u, 0u}));
}

}  // namespace
}  // namespace quorvel::crop
