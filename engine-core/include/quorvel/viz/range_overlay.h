// Merged detection ranges outlined on a layer: a boundary line at each end
// and a band along the bottom whose opacity follows the confidence.
#pragma once

#include <cstdint>
#include <span>

#include "quorvel/core/image/image.h"
#include "quorvel/types/audio_results.h"
#include "quorvel/types/result.h"
#include "quorvel/viz/render.h"

namespace quorvel::viz {

struct RangeOverlayOpts {
  std::uint32_t line_width = 2;  // a line covers line_width / 2 columns on each side
  std::uint32_t band_height = 6;
  Rgb color = {0, 255, 255};
  std::uint8_t opacity = 220;  // in 1/255 steps
};

// For each drawable range, in order: lines at its start and end columns over
// all rows, blended at the colour's opacity, and the band between them over
// the bottom rows at opacity × confidence; blends truncate, and where lines
// and band meet the pixel is blended twice. The image comes back unchanged
// when it is empty, there are no ranges, or the duration is not a positive
// finite number. Asks the stop scope between blocks of rows (stopped_error()).
Result<RgbaImage> render_range_overlay(RgbaImage image, std::span<const AudioRange> ranges,
                                       const RangeOverlayOpts& options, float duration_s);

}  // namespace quorvel::viz
