// Label text of annotated images, set in the embedded font.
#pragma once

#include <cstdint>
#include <string_view>

#include "quorvel/core/image/image.h"
#include "quorvel/viz/render.h"

namespace quorvel::viz {

// Draws `text` in `color` for a box whose top-left corner is (x0, y0): on the
// baseline y0 - 2 when the font's ascent fits above it, else on y0 + 2 +
// ascent, starting at x0 and advancing by each glyph's unscaled advance times
// the font scale (no kerning). Covered pixels blend by their coverage and
// become opaque; text beyond the image is clipped.
void draw_label(RgbaImage& image, std::string_view text, std::uint32_t x0, std::int64_t y0, Rgb color);

}  // namespace quorvel::viz
