/*
 * Draws a line of text into an image glyph by glyph. For each code point the font supplies a
 * coverage bitmap at the current pen position, which is blended into the pixels, and then the pen
 * moves on. The pen keeps its fraction, so rounding errors do not add up along the text.
 */
#include "viz/label_text.h"

#include <algorithm>
#include <cmath>

#include "quorvel/types/utf8.h"
#include "viz/label_font.h"

namespace quorvel::viz {
namespace {

// Half coverage of 255 over 0 gives 127.5, rounded to 128.
std::uint8_t blend_rounded(std::uint8_t color, std::uint8_t old, float coverage) {
  const float mixed = static_cast<float>(color) * coverage + static_cast<float>(old) * (1.0F - coverage);
  return static_cast<std::uint8_t>(std::clamp(std::round(mixed), 0.0F, 255.0F));
}

void blend_glyph(RgbaImage& image, const GlyphCoverage& glyph, Rgb color) {
  for (std::uint32_t row = 0; row < glyph.rows; ++row) {
    // Signed 64-bit positions let a glyph start left of or above the image; only its pixels inside
    // are touched.
    const std::int64_t y = glyph.top + row;
    if (y < 0 || y >= image.height) continue;
    for (std::uint32_t column = 0; column < glyph.width; ++column) {
      const std::int64_t x = glyph.left + column;
      if (x < 0 || x >= image.width) continue;
      const float coverage = static_cast<float>(glyph.coverage[std::size_t{row} * glyph.width + column]) / 255.0F;
      std::uint8_t* pixel =
          image.pixels.data() + image.offset(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
      for (std::size_t channel = 0; channel < 3; ++channel) {
        pixel[channel] = blend_rounded(color[channel], pixel[channel], coverage);
      }
      pixel[3] = 255;
    }
  }
}

}  // namespace

void draw_label(RgbaImage& image, std::string_view text, std::uint32_t x0, std::int64_t y0, Rgb color) {
  const LabelFont& font = LabelFont::instance();
  const float above = static_cast<float>(y0 - 2);
  // With an ascent of 11, a box at row 20 gets its baseline at 18, above the box. At row 5 only 3
  // rows remain, so the baseline drops to 5 + 2 + 11 = 18.
  const float baseline = above >= font.ascent() ? above : static_cast<float>(y0) + 2.0F + font.ascent();
  float pen_x = static_cast<float>(x0);
  for (const char32_t code_point : code_points(text)) {
    if (const auto glyph = font.rasterize(code_point, pen_x, baseline)) blend_glyph(image, *glyph, color);
    // Runs even when no glyph was drawn, so spaces keep their width.
    pen_x += static_cast<float>(font.advance_units(code_point)) * font.scale();
  }
}

}  // namespace quorvel::viz
