/*
 * Copies a windowed frame out of a signal, reading positions before the start or past the end as
 * mirror images about the first and last sample. Frames wholly inside the signal skip the folding
 * in reflect_index.
 */
#include "quorvel/audio/reflected_frame.h"

#include <cassert>

namespace quorvel::audio {

std::int64_t reflect_index(std::int64_t position, std::int64_t length) {
  assert(length >= 2 && "reflection needs two samples");
  // Reflecting about both ends repeats with a period of 2 × (length − 1).
  const std::int64_t period = 2 * (length - 1);
  std::int64_t folded = position % period;
  // % keeps the sign of the dividend, so negative positions need one period added. With length 5
  // the period is 8: position −3 becomes 5, which is past index 4, and 8 − 5 gives index 3.
  if (folded < 0) folded += period;
  return folded < length ? folded : period - folded;
}

void fill_reflected_frame(std::span<const float> signal, std::int64_t first, std::span<const float> window,
                          std::span<float> frame) {
  assert(frame.size() == window.size() && "one window value per frame value");
  const auto length = static_cast<std::int64_t>(signal.size());
  const auto frame_length = static_cast<std::int64_t>(frame.size());
  // A frame longer than the signal makes the right side negative, so it takes the reflecting loop
  // below.
  if (first >= 0 && first <= length - frame_length) {
    // Inside the signal: no position needs reflecting, and the loop vectorises.
    const float* samples = signal.data() + first;
    for (std::size_t index = 0; index < frame.size(); ++index) frame[index] = samples[index] * window[index];
    return;
  }
  for (std::size_t index = 0; index < frame.size(); ++index) {
    frame[index] = signal[static_cast<std::size_t>(reflect_index(first + static_cast<std::int64_t>(index), length))] *
                   window[index];
  }
}

}  // namespace quorvel::audio
