/*
 * Marks time ranges on an image with a vertical line at each end and a band along the bottom
 * between them. Lines and bands go through the same blending helper, which works in checked blocks
 * and hands an error back up, ending the drawing. Ranges are blended in list order, so where they
 * overlap the colour builds up.
 */
#include "quorvel/viz/range_overlay.h"

#include <algorithm>

#include "quorvel/types/checked_blocks.h"
#include "viz/timeline.h"

namespace quorvel::viz {
namespace {

// Rows from `first_row` down, a checked block of rows at a time.
Result<void> blend_block(RgbaImage& image, std::uint32_t first_column, std::uint32_t end_column,
                         std::uint32_t first_row, Rgb color, float opacity) {
  // Also keeps the width used as a divisor below from being zero or wrapping around.
  if (end_column <= first_column) return ok();
  // Sizes a block by pixels, not rows, so narrow lines take many rows at a time; an area wider
  // than the limit still advances one row.
  const std::size_t rows_per_block = std::max<std::size_t>(1, kItemsPerStopCheck / (end_column - first_column));
  return for_each_checked_block(image.height - first_row, rows_per_block, [&](std::size_t first, std::size_t end) {
    for (std::size_t row = first_row + first; row < first_row + end; ++row) {
      for (std::uint32_t column = first_column; column < end_column; ++column) {
        std::uint8_t* pixel = image.pixels.data() + image.offset(column, static_cast<std::uint32_t>(row));
        for (std::size_t channel = 0; channel < 3; ++channel) {
          pixel[channel] = blend_truncated(pixel[channel], color[channel], opacity);
        }
        pixel[3] = 255;
      }
    }
  });
}

}  // namespace

Result<RgbaImage> render_range_overlay(RgbaImage image, std::span<const AudioRange> ranges,
                                       const RangeOverlayOpts& options, float duration_s) {
  const std::uint32_t width = image.width;
  if (width == 0 || image.height == 0 || ranges.empty() || !is_positive_finite(duration_s)) return image;
  const float opacity = static_cast<float>(options.opacity) / 255.0F;
  // Capping the height first keeps the unsigned subtraction from wrapping; a band taller than the
  // image starts at row 0.
  const std::uint32_t band_top = image.height - std::min(options.band_height, image.height);
  const std::uint64_t half_line = options.line_width / 2;

  const auto draw_line = [&](std::uint32_t column) {
    // A range ending at the right edge can have column x equal to the width, so its line is pulled
    // back to the last column. The subtraction relies on the early return for zero width.
    const std::uint64_t center = std::min(column, width - 1);
    // A line width of 3 at column 10 covers columns 9 to 11; near the edges the line is cut. The
    // sums are 64-bit so that a huge line width cannot wrap.
    const auto first = static_cast<std::uint32_t>(center >= half_line ? center - half_line : 0);
    const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(width, center + half_line + 1));
    return blend_block(image, first, end, 0, options.color, opacity);
  };
  for (const AudioRange& range : ranges) {
    if (!is_drawable(range.start_time_s, range.end_time_s, range.confidence)) continue;
    const std::uint32_t x0 = std::min(time_column(range.start_time_s, duration_s, width), width);
    const std::uint32_t x1 = std::min(time_column(range.end_time_s, duration_s, width), width);
    if (auto drawn = draw_line(x0); !drawn) return std::move(drawn).error();
    if (auto drawn = draw_line(x1); !drawn) return std::move(drawn).error();
    // Confidence scales the band but not the lines: an option opacity of 51 is 0.2, and confidence
    // 0.5 makes the band 0.1.
    const float band_opacity = std::clamp(std::clamp(range.confidence, 0.0F, 1.0F) * opacity, 0.0F, 1.0F);
    // The end column is exclusive, so a limit equal to the width reaches the last pixel. When both
    // ends share a column only the lines appear.
    if (auto banded = blend_block(image, std::min(x0, x1), std::max(x0, x1), band_top, options.color, band_opacity);
        !banded) {
      return std::move(banded).error();
    }
  }
  return image;
}

}  // namespace quorvel::viz
