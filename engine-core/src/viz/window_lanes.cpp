/*
 * Extends an RGBA image downwards by a separator band and a stack of lanes, then paints each
 * drawable audio segment as a bar whose colour comes from its confidence. The final height is
 * settled first, the pixels are appended in order, and the separator and bars are then painted in
 * place by fill_rows. Pixel work runs in checked blocks, and an error from one ends the render and
 * goes to the caller in place of a partial strip.
 */
#include "quorvel/viz/window_lanes.h"

#include <algorithm>
#include <array>

#include "quorvel/types/allocation.h"
#include "quorvel/types/checked_blocks.h"
#include "quorvel/types/saturating.h"
#include "quorvel/viz/inferno.h"
#include "viz/timeline.h"

namespace quorvel::viz {
namespace {

// A checked block of rows at a time.
Result<void> fill_rows(RgbaImage& image, std::uint32_t first_row, std::uint32_t end_row, std::uint32_t first_column,
                       std::uint32_t end_column, Rgb color) {
  // Also keeps the division below from meeting zero and the unsigned subtractions from wrapping.
  if (end_row <= first_row || end_column <= first_column) return ok();
  // A span wider than kItemsPerStopCheck gives a quotient of 0, which is raised to one row.
  const std::size_t rows_per_block = std::max<std::size_t>(1, kItemsPerStopCheck / (end_column - first_column));
  return for_each_checked_block(end_row - first_row, rows_per_block, [&](std::size_t first, std::size_t end) {
    for (std::size_t row = first_row + first; row < first_row + end; ++row) {
      for (std::uint32_t column = first_column; column < end_column; ++column) {
        std::uint8_t* pixel = image.pixels.data() + image.offset(column, static_cast<std::uint32_t>(row));
        std::copy(color.begin(), color.end(), pixel);
        pixel[3] = 255;
      }
    }
  });
}

// Multiplies in 64 bits, so 65536 · 65536 gives UINT32_MAX instead of wrapping to 0.
std::uint32_t saturating_product(std::uint32_t a, std::uint32_t b) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a} * b, UINT32_MAX));
}

}  // namespace

Result<RgbaImage> render_window_lanes(const RgbaImage& image, std::span<const AudioSegment> segments,
                                      const WindowLaneOpts& options, float duration_s) {
  const std::uint32_t width = image.width;
  if (width == 0 || image.height == 0) return image;
  // At least one lane keeps `lanes - 1` from wrapping and `index % lanes` from dividing by zero.
  const std::uint32_t lanes = std::clamp(options.lanes, 1U, kMaxWindowLanes);
  std::uint32_t height = saturating_add(image.height, options.margin);
  height = saturating_add(height, saturating_product(lanes, options.lane_height));
  // Gaps lie only between lanes: height 100, margin 4 and 3 lanes of 10 with gap 2 give 100 + 4 +
  // 30 + 4 = 138.
  height = saturating_add(height, saturating_product(lanes - 1, options.lane_gap));

  // The image's pixels, then opaque black, added a checked block at a time.
  RgbaImage strip{width, height, reserved_vector<std::uint8_t>(std::size_t{width} * height * 4)};
  constexpr std::array<std::uint8_t, 4> kOpaqueBlack = {0, 0, 0, 255};
  if (auto made = for_each_checked_block(
          std::size_t{width} * height, kItemsPerStopCheck,
          [&](std::size_t first, std::size_t end) {
            // Blocks count pixels, hence the factor 4. The widths match, so the image is a plain
            // prefix of the strip, and a block across its end copies the rest and pads with black.
            const std::size_t copied = std::min(end * 4, image.pixels.size());
            if (first * 4 < copied) {
              strip.pixels.insert(strip.pixels.end(), image.pixels.data() + first * 4, image.pixels.data() + copied);
            }
            while (strip.pixels.size() < end * 4) {
              strip.pixels.insert(strip.pixels.end(), kOpaqueBlack.begin(), kOpaqueBlack.end());
            }
          });
      !made) {
    return std::move(made).error();
  }
  const std::uint32_t strip_top = std::min(saturating_add(image.height, options.margin), height);
  if (auto separated = fill_rows(strip, image.height, strip_top, 0, width, options.separator_color); !separated) {
    return std::move(separated).error();
  }

  // Times cannot be mapped to columns without a usable duration, so the lanes stay black.
  if (!is_positive_finite(duration_s)) return strip;
  for (std::size_t index = 0; index < segments.size(); ++index) {
    const AudioSegment& segment = segments[index];
    if (!is_drawable(segment.start_time_s, segment.end_time_s, segment.confidence)) continue;
    // Skipped segments still use up their turn. With 3 lanes, segments 0, 3 and 6 share lane 0,
    // and later bars cover earlier ones.
    const auto lane = static_cast<std::uint32_t>(index % lanes);
    const std::uint64_t top =
        std::uint64_t{strip_top} + std::uint64_t{lane} * (std::uint64_t{options.lane_height} + options.lane_gap);
    // Tested before top is narrowed to 32 bits, where a larger value would wrap to a wrong row.
    if (top >= height) continue;
    const auto bottom = static_cast<std::uint32_t>(std::min<std::uint64_t>(top + options.lane_height, height));
    // At width 200 and 4 s, a segment from 1 s to 2 s fills columns 50 to 99. One whose ends round
    // to the same column draws nothing.
    const std::uint32_t first = std::min(time_column(segment.start_time_s, duration_s, width), width);
    const std::uint32_t end = std::min(time_column(segment.end_time_s, duration_s, width), width);
    if (auto drawn = fill_rows(strip, static_cast<std::uint32_t>(top), bottom, first, end, inferno(segment.confidence));
        !drawn) {
      return std::move(drawn).error();
    }
  }
  return strip;
}

}  // namespace quorvel::viz
