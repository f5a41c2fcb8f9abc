/*
 * Maps a value from 0 to 1 to a colour by straight-line mixing between five fixed stops.
 */
#include "quorvel/viz/inferno.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace quorvel::viz {
namespace {

struct ColorStop {
  float position;
  Rgb color;
};

constexpr std::array<ColorStop, 5> kInfernoStops = {{
    {0.0F, {0, 0, 4}},
    {0.25F, {87, 16, 110}},
    {0.5F, {188, 55, 84}},
    {0.75F, {249, 142, 9}},
    {1.0F, {252, 255, 164}},
}};

}  // namespace

Rgb inferno(float value) {
  // Must come before the clamp, which lets NaN through to an undefined integer cast.
  if (std::isnan(value)) return kInfernoStops.back().color;
  value = std::clamp(value, 0.0F, 1.0F);
  // The search stops inside the table because the clamped value never exceeds the last stop, 1.0.
  // For 0.375 the stops are 0.25 and 0.5, u is 0.5, and red becomes 137.5, rounded to 138.
  std::size_t upper = 1;
  while (value > kInfernoStops[upper].position) ++upper;
  const ColorStop& low = kInfernoStops[upper - 1];
  const ColorStop& high = kInfernoStops[upper];
  const float u = (value - low.position) / (high.position - low.position);
  Rgb color{};
  for (std::size_t channel = 0; channel < 3; ++channel) {
    const float low_value = low.color[channel];
    const float mixed = low_value + (static_cast<float>(high.color[channel]) - low_value) * u;
    color[channel] = static_cast<std::uint8_t>(std::clamp(std::round(mixed), 0.0F, 255.0F));
  }
  return color;
}

}  // namespace quorvel::viz
