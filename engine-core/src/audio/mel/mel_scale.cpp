/*
 * Converts between hertz and a mel scale that is linear below 1000 Hz and logarithmic above, and
 * spaces band edges evenly in mel. Both directions share the constants, so they meet at 15 mel.
 */
#include "quorvel/audio/mel_scale.h"

#include <cmath>

namespace quorvel::audio {
namespace {

constexpr float kBreakHz = 1000.0f;
constexpr float kHzPerMel = 200.0f / 3.0f;
const float kBreakMel = kBreakHz / kHzPerMel;
const float kLogStep = std::log(6.4f) / 27.0f;

}  // namespace

float hz_to_mel(float hz) {
  if (hz < kBreakHz) return hz / kHzPerMel;
  return kBreakMel + std::log(hz / kBreakHz) / kLogStep;
}

float mel_to_hz(float mel) {
  // Adding 0.0f turns a negative zero into a positive one.
  if (mel < kBreakMel) return kHzPerMel * mel + 0.0f;
  return kBreakHz * std::exp((mel - kBreakMel) * kLogStep);
}

std::vector<float> mel_band_edges_hz(float fmin, float fmax, std::uint32_t n_mels) {
  const float mel_min = hz_to_mel(fmin);
  const float mel_max = hz_to_mel(fmax);
  // Widened before adding 1, so the largest n_mels cannot wrap to 0.
  const float intervals = static_cast<float>(std::uint64_t{n_mels} + 1);
  std::vector<float> edges(std::size_t{n_mels} + 2);
  for (std::size_t point = 0; point < edges.size(); ++point) {
    edges[point] = mel_to_hz(static_cast<float>(point) * (mel_max - mel_min) / intervals + mel_min);
  }
  return edges;
}

}  // namespace quorvel::audio
