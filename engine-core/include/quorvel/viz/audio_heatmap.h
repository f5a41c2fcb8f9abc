// Detection confidence painted over a spectrogram as an "inferno" heat band,
// one value per column, down every row.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

#include "quorvel/core/image/image.h"
#include "quorvel/types/audio_results.h"
#include "quorvel/types/result.h"

namespace quorvel::viz {

struct PowEmphasis {
  float exponent = 1.0F;
};
struct SigmoidEmphasis {
  float midpoint = 0.5F;
  float steepness = 1.0F;
};

struct HeatmapOpts {
  // Shapes each column value: v^exponent, or 1 / (1 + e^(-(v - midpoint) · steepness)).
  std::variant<PowEmphasis, SigmoidEmphasis> emphasis = PowEmphasis{};
  // Half-width of the moving average in columns; absent means width / 50.
  std::optional<std::uint32_t> smoothing_window;
  // Moving-average passes; 0 smooths nothing.
  std::uint32_t smoothing_passes = 0;
  float alpha_gamma = 1.0F;
  // Segments below it are not painted.
  float threshold = 0.0F;
  // Opacity range in 1/255 steps.
  std::uint8_t min_alpha = 0;
  std::uint8_t max_alpha = 200;
};

// Each column takes the highest confidence of the drawable segments (at or
// above the threshold) that cover it; columns whose shaped and smoothed value
// v is at least 0.01 are blended toward inferno(v) with opacity
// (v^alpha_gamma · (max_alpha - min_alpha) + min_alpha) / 255, truncating.
// The image comes back unchanged when it is empty, the duration is not a
// positive finite number, or the options are invalid. Asks the stop scope
// between blocks of columns (stopped_error()).
Result<RgbaImage> render_audio_heatmap(RgbaImage image, std::span<const AudioSegment> segments,
                                       const HeatmapOpts& options, float duration_s);

}  // namespace quorvel::viz
