/*
 * Tests the way back from letterboxed model coordinates to the source image, and the metadata
 * check that keeps its arithmetic meaningful. Mapping a box has three outcomes: a pixel box with
 * its normalised form, an empty optional when the box lies only in padding, or an error for a
 * malformed box. Most cases use kLandscape, whose image fills canvas rows 80 to 560.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "postprocess_rows.h"
#include "quorvel/core/postprocess/letterbox_mapping.h"

namespace quorvel::postprocess {
namespace {

using testing::error_text;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// 1280 × 960 letterboxed into 640 × 640: scale 0.5, 80-pixel bands top and bottom.
const PreprocessMeta kLandscape{
    .orig_w = 1280, .orig_h = 960, .input_w = 640, .input_h = 640, .scale = 0.5f, .pad_x = 0.0f, .pad_y = 80.0f};

TEST(LetterboxMeta, ChecksSizesScaleAndPaddingInOrder) {
  // Rows with several faults fix the order of the checks: original size, input size, scale, then
  // padding. A scale of -0 is refused as not positive, and its sign shows in the message.
  struct Case {
    PreprocessMeta meta;
    const char* message;
  };
  // Changes a copy, so each case starts from valid metadata and differs only in the fields it
  // sets.
  auto with = [](auto change) {
    PreprocessMeta meta = kLandscape;
    change(meta);
    return meta;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {with([](PreprocessMeta& m) { m.orig_h = 0; m.input_w = 0; m.scale = kNaN; }),
       "preprocess metadata has zero original dimensions: 1280x0"},
      {with([](PreprocessMeta& m) { m.input_w = 0; m.scale = 0; }),
       "preprocess metadata has zero input dimensions: 0x640"},
      {with([](PreprocessMeta& m) { m.scale = -0.0f; }),
       "preprocess metadata scale must be finite and positive, got -0"},
      {with([](PreprocessMeta& m) { m.scale = -0.5f; }),
       "preprocess metadata scale must be finite and positive, got -0.5"},
      {with([](PreprocessMeta& m) { m.scale = kInf; m.pad_x = kNaN; }),
       "preprocess metadata scale must be finite and positive, got inf"},
      {with([](PreprocessMeta& m) { m.scale = kNaN; }),
       "preprocess metadata scale must be finite and positive, got NaN"},
      {with([](PreprocessMeta& m) { m.pad_y = -kInf; }),
       "preprocess metadata padding must be finite, got (0, -inf)"},
  };
  // clang-format on
  for (const Case& test_case : cases) {
    EXPECT_EQ(error_text(validate_preprocess_meta(test_case.meta)),
              std::string("ONNX Runtime error: ") + test_case.message);
  }
  EXPECT_TRUE(validate_preprocess_meta(kLandscape));
  // Padding only has to be finite; a negative value is accepted.
  EXPECT_TRUE(validate_preprocess_meta(with([](PreprocessMeta& m) { m.pad_x = -3.0f; })));
}

TEST(LetterboxMapping, MapsBackToTheSourceImage) {
  // Source pixels (320, 96)-(960, 480) sit at (160, 128)-(480, 320) on the canvas.
  const auto mapped = map_letterbox_box({160, 128, 480, 320}, kLandscape, "yolo_e2e");
  // The outer result tells success from failure and the inner optional tells whether a box
  // remains. Both must hold before the double dereference below.
  ASSERT_TRUE(mapped);
  ASSERT_TRUE(mapped->has_value());
  // Subtract the padding, then divide by the scale: y 128 becomes (128 - 80) / 0.5 = 96, and 96 /
  // 960 = 0.1 when normalised.
  EXPECT_EQ(**mapped, (LetterboxBox{.normalized = {0.25f, 0.1f, 0.75f, 0.5f}, .pixel = {320, 96, 960, 480}}));
}

TEST(LetterboxMapping, KeepsThePixelBoxUnclippedAndClampsTheNormalisedBox) {
  // Reaches from the top band into the image and past the canvas's right edge.
  const auto mapped = map_letterbox_box({600, 40, 700, 176}, kLandscape, "yolo_e2e");
  ASSERT_TRUE(mapped);
  ASSERT_TRUE(mapped->has_value());
  // The top edge maps to (40 - 80) / 0.5 = -80 and the right edge to 700 / 0.5 = 1400, beyond the
  // 1280-pixel width. The pixel box keeps both, while the normalised box clamps them to 0 and 1.
  EXPECT_EQ(**mapped, (LetterboxBox{.normalized = {0.9375f, 0.0f, 1.0f, 0.2f}, .pixel = {1200, -80, 1400, 192}}));
}

TEST(LetterboxMapping, BoxesWhollyInThePaddingMapToNothing) {
  // The last two boxes touch the image edges at y = 80 and y = 560 without covering any of it, so
  // mere contact still counts as padding.
  for (const BBox& box : {BBox{100, 10, 200, 70}, BBox{100, 10, 200, 80}, BBox{100, 560, 200, 640}}) {
    const auto mapped = map_letterbox_box(box, kLandscape, "yolo_e2e");
    ASSERT_TRUE(mapped);
    EXPECT_FALSE(mapped->has_value());
  }
  // Pillarbox: a 480 × 960 image in a 640 canvas has 160-pixel bands left and right.
  const PreprocessMeta portrait{
      .orig_w = 480, .orig_h = 960, .input_w = 640, .input_h = 640, .scale = 0.5f, .pad_x = 200.0f, .pad_y = 0.0f};
  // The image is 480 × 0.5 = 240 columns wide and starts at pad_x 200, so it ends at x = 440,
  // exactly where this box begins.
  const auto right_band = map_letterbox_box({440, 100, 600, 200}, portrait, "kovabin_v5a");
  ASSERT_TRUE(right_band);
  EXPECT_FALSE(right_band->has_value());
}

TEST(LetterboxMapping, RejectsNonFiniteEmptyAndOutsideBoxesNamingTheMethod) {
  struct Case {
    BBox box;
    const char* message;
  };
  // Covers non-finite corners, zero width, inverted y, and boxes that only touch the canvas from
  // outside. Lying off the canvas is an error, unlike lying in the padding, which is part of it.
  const std::vector<Case> cases = {
      {{kNaN, 0, 10, 10}, "yolo_e2e output contains non-finite box coordinates"},
      {{0, 0, 10, kInf}, "yolo_e2e output contains non-finite box coordinates"},
      {{100, 100, 100, 200}, "yolo_e2e output contains degenerate normalized boxes"},
      {{100, 200, 150, 100}, "yolo_e2e output contains degenerate normalized boxes"},
      {{-50, 100, 0, 200}, "yolo_e2e output contains degenerate normalized boxes"},
      {{640, 100, 700, 200}, "yolo_e2e output contains degenerate normalized boxes"},
  };
  for (const Case& test_case : cases) {
    // The name passed in heads the message, so a failure can be traced to the decoder that asked
    // for the mapping.
    EXPECT_EQ(error_text(map_letterbox_box(test_case.box, kLandscape, "yolo_e2e")),
              std::string("ONNX Runtime error: ") + test_case.message);
  }
}

}  // namespace
}  // namespace quorvel::postprocess
