// Shared arithmetic of the audio layers: time to image columns, which
// segments and ranges can be drawn, and the truncating blend.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "quorvel/types/saturating.h"

namespace quorvel::viz {

inline bool is_positive_finite(float value) { return std::isfinite(value) && value > 0.0F; }

// Finite times in order and a finite confidence.
inline bool is_drawable(float start_s, float end_s, float confidence) {
  return std::isfinite(start_s) && std::isfinite(end_s) && start_s < end_s && std::isfinite(confidence);
}

// round(time / duration · width) in 32-bit floats, half away from zero,
// saturated to an unsigned column (negative gives 0).
inline std::uint32_t time_column(float time_s, float duration_s, std::uint32_t width) {
  return saturating_cast<std::uint32_t>(std::round(time_s / duration_s * static_cast<float>(width)));
}

// old · (1 - opacity) + color · opacity, clamped and truncated toward zero.
inline std::uint8_t blend_truncated(std::uint8_t old, std::uint8_t color, float opacity) {
  const float mixed = static_cast<float>(old) * (1.0F - opacity) + static_cast<float>(color) * opacity;
  return static_cast<std::uint8_t>(std::clamp(mixed, 0.0F, 255.0F));
}

}  // namespace quorvel::viz
