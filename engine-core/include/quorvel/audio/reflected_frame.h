// Centred analysis frames: signal positions before the first or after the
// last sample are reflected back into it, neither edge sample repeated.
#pragma once

#include <cstdint>
#include <span>

namespace quorvel::audio {

// `position` reflected into [0, length) about the first and last sample,
// repeatedly when the frame is longer than the signal. Precondition: length >= 2.
std::int64_t reflect_index(std::int64_t position, std::int64_t length);

// frame[i] = signal[reflect_index(first + i)] × window[i] in single precision;
// only a frame that reaches past an edge reflects its positions one by one.
// Preconditions: signal.size() >= 2, frame.size() == window.size().
void fill_reflected_frame(std::span<const float> signal, std::int64_t first, std::span<const float> window,
                          std::span<float> frame);

}  // namespace quorvel::audio
