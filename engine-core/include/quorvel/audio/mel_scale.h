// The Slaney mel scale in single precision: linear below 1000 Hz at 200/3 Hz
// per mel, logarithmic above with a step of ln(6.4) / 27.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvel::audio {

float hz_to_mel(float hz);
float mel_to_hz(float mel);

// The n_mels + 2 band edges in Hz, evenly spaced in mel from fmin to fmax:
// point i = i * (mel_max - mel_min) / (n_mels + 1) + mel_min in that order,
// converted back to Hz.
std::vector<float> mel_band_edges_hz(float fmin, float fmax, std::uint32_t n_mels);

}  // namespace quorvel::audio
