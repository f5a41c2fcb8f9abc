// A strip of lanes under a spectrogram layer showing every analysis window as
// a bar coloured by its confidence.
#pragma once

#include <cstdint>
#include <span>

#include "quorvel/core/image/image.h"
#include "quorvel/types/audio_results.h"
#include "quorvel/types/result.h"
#include "quorvel/viz/render.h"

namespace quorvel::viz {

// The most lanes a strip holds.
inline constexpr std::uint32_t kMaxWindowLanes = 128;

struct WindowLaneOpts {
  std::uint32_t lanes = 1;  // at most 128; 0 means 1
  std::uint32_t lane_height = 2;
  std::uint32_t lane_gap = 2;
  std::uint32_t margin = 1;
  Rgb separator_color = {0, 0, 0};
};

// The image on top of an opaque black strip: `margin` separator rows, then
// `lanes` lanes of `lane_height` rows with `lane_gap` rows between them. The
// k-th segment, when drawable, is a bar in lane k mod lanes over its columns,
// coloured inferno(confidence); later bars overwrite earlier ones. An empty
// image comes back unchanged. Asks the stop scope between blocks of pixels
// (stopped_error()).
Result<RgbaImage> render_window_lanes(const RgbaImage& image, std::span<const AudioSegment> segments,
                                      const WindowLaneOpts& options, float duration_s);

}  // namespace quorvel::viz
