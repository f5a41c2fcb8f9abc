// Label text: the embedded font, where the baseline goes, and how far the pen
// advances (unrounded, unhinted advance widths).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "quorvel/viz/render.h"
#include "viz/label_font.h"
#include "viz/label_text.h"

namespace quorvel::viz {
namespace {

// The extent of the pixels that text touched.
struct Ink {
  std::uint32_t left = UINT32_MAX, right = 0, top = UINT32_MAX, bottom = 0;
};

std::optional<Ink> ink_of(const RgbaImage& image) {
  std::optional<Ink> ink;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      if (image.pixels[image.offset(x, y)] == 0) continue;
      if (!ink) ink.emplace();
      ink->left = std::min(ink->left, x);
      ink->right = std::max(ink->right, x);
      ink->top = std::min(ink->top, y);
      ink->bottom = std::max(ink->bottom, y);
    }
  }
  return ink;
}

RgbaImage black(std::uint32_t width, std::uint32_t height) {
  return RgbaImage{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0)};
}

Ink drawn_ink(const std::string& text, std::uint32_t x0, std::int64_t y0) {
  RgbaImage image = black(300, 60);
  draw_label(image, text, x0, y0, {255, 255, 255});
  const std::optional<Ink> ink = ink_of(image);
  EXPECT_TRUE(ink.has_value()) << text;
  return ink.value_or(Ink{});
}

TEST(LabelFontTest, DebianDejaVuSansMetrics) {
  const LabelFont& font = LabelFont::instance();
  EXPECT_EQ(font.metrics(), (FontMetrics{2048, 1901, -483}));
  EXPECT_NEAR(font.ascent(), 11.163, 0.001);
}

// "0" stands on the baseline and reaches 1520 font units (8.93 pixels) up.
TEST(LabelTextTest, BaselineAboveOrInsideTheBox) {
  struct Case {
    std::int64_t y0;
    std::uint32_t top;     // first row with ink
    std::uint32_t bottom;  // last row with ink (the glyph's overshoot below the baseline)
  };
  const Case cases[] = {
      {14, 3, 12},   // baseline 12: above the box
      {13, 17, 26},  // baseline 13 + 2 + 11.16 = 26.16: inside the box
  };
  for (const Case& c : cases) {
    const Ink ink = drawn_ink("0", 10, c.y0);
    EXPECT_EQ(ink.top, c.top) << c.y0;
    EXPECT_EQ(ink.bottom, c.bottom) << c.y0;
  }
}

// A digit advances 1303 units, 7.65 pixels: twenty digits end 19 × 7.65 =
// 145.4 pixels after the first one does, where whole-pixel advances would
// give 152 or 133.
TEST(LabelTextTest, PenAdvancesByUnroundedWidths) {
  const Ink one = drawn_ink("0", 10, 40);
  const Ink twenty = drawn_ink(std::string(20, '0'), 10, 40);
  EXPECT_EQ(twenty.left, one.left);
  EXPECT_NEAR(static_cast<double>(twenty.right) - one.right, 19 * 1303 * 14.0 / 2384, 1.0);
}

TEST(LabelTextTest, ClippedAtTheImageEdges) {
  RgbaImage image = black(12, 8);
  draw_label(image, "Wide label 0.99", 5, 0, {255, 0, 0});
  const std::optional<Ink> ink = ink_of(image);
  ASSERT_TRUE(ink.has_value());
  EXPECT_EQ(ink->left, 5u);
  EXPECT_EQ(ink->right, 11u);
}

}  // namespace
}  // namespace quorvel::viz
