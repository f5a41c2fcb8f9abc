/*
 * Builds the stack of pictures that shows an audio result step by step, each one a separately
 * owned image with a name. The segments are averaged into slots once, and both heatmaps draw from
 * those slots, while the window lanes take the raw segments. The plain heatmap feeds the window
 * lanes and, without smoothing, the heat layer; the heat layer in turn lies under the range
 * overlay. The first step that fails ends the whole call, so a partial stack is not returned.
 */
#include "quorvel/viz/audio_layers.h"

#include <cmath>

#include "quorvel/types/checked_blocks.h"
#include "quorvel/viz/audio_heatmap.h"
#include "quorvel/viz/audio_slots.h"
#include "quorvel/viz/range_overlay.h"
#include "quorvel/viz/window_lanes.h"
#include "viz/timeline.h"

namespace quorvel::viz {
namespace {

HeatmapOpts plain_heat() {
  HeatmapOpts options;
  options.smoothing_window = 0;
  return options;
}

HeatmapOpts smoothed_heat() {
  HeatmapOpts options;
  options.smoothing_passes = 3;
  return options;
}

}  // namespace

// Rounds window over stride up and keeps it within 1 to kMaxWindowLanes: a 2.5 s window with a 1 s
// stride gives 3. The cap is compared as a float because casting a float too large for the integer
// is undefined.
std::uint32_t window_lane_count(float window_s, float stride_s) {
  if (!is_positive_finite(window_s) || !is_positive_finite(stride_s)) return 1;
  const float ratio = std::ceil(window_s / stride_s);
  // A tiny stride can push the quotient to infinity, which gives one lane, not the cap.
  if (!std::isfinite(ratio) || ratio <= 1.0F) return 1;
  return ratio >= static_cast<float>(kMaxWindowLanes) ? kMaxWindowLanes : static_cast<std::uint32_t>(ratio);
}

Result<std::vector<AudioLayer>> render_audio_layers(const RgbaImage& spectrogram,
                                                    std::span<const AudioSegment> segments,
                                                    std::optional<std::span<const AudioRange>> ranges, float duration_s,
                                                    const AudioLayerOpts& options) {
  const std::vector<AudioSegment> slots = segments_to_overlap_mean_slots(segments, duration_s, options.stride_s);
  // Every layer starts as a copy of an image as large as the recording is
  // long: copied a checked block at a time.
  const auto copy_of = [](const RgbaImage& image) -> Result<RgbaImage> {
    QUORVEL_TRY(std::vector<std::uint8_t> pixels, checked_copy(image.pixels));
    return RgbaImage{image.width, image.height, std::move(pixels)};
  };
  const auto heat_of = [&](const HeatmapOpts& heat_options) -> Result<RgbaImage> {
    QUORVEL_TRY(RgbaImage copy, copy_of(spectrogram));
    return render_audio_heatmap(std::move(copy), slots, heat_options, duration_s);
  };
  QUORVEL_TRY(RgbaImage plain, heat_of(plain_heat()));
  std::optional<RgbaImage> windows;
  if (options.show_windows) {
    WindowLaneOpts lanes;
    lanes.lanes = window_lane_count(options.window_s, options.stride_s);
    QUORVEL_TRY(windows, render_window_lanes(plain, segments, lanes, duration_s));
  }
  QUORVEL_TRY(RgbaImage heat, options.smooth ? heat_of(smoothed_heat()) : copy_of(plain));
  std::optional<RgbaImage> full;
  // An empty but present list of ranges still yields the full layer; only an absent one leaves it
  // out.
  if (ranges) {
    QUORVEL_TRY(RgbaImage under, copy_of(heat));
    QUORVEL_TRY(full, render_range_overlay(std::move(under), *ranges, RangeOverlayOpts{}, duration_s));
  }
  QUORVEL_TRY(RgbaImage spectrogram_layer, copy_of(spectrogram));

  // The images are moved from here on, so every copy or drawing that reads them must come before.
  std::vector<AudioLayer> layers;
  layers.push_back({"01_spec", std::move(spectrogram_layer)});
  layers.push_back({"02_segments", std::move(plain)});
  if (windows) layers.push_back({"02_segments_windows", std::move(*windows)});
  layers.push_back({"03_heatmap", std::move(heat)});
  if (full) layers.push_back({"04_full", std::move(*full)});
  return layers;
}

}  // namespace quorvel::viz
