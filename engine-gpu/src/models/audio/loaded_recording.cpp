/*
 * Estimates a recording's peak memory as the bytes it holds plus one float per sample at its
 * source rate: 48 kHz audio kept at 16 kHz adds three floats per kept sample.
 */
#include "quorvel/gpu/models/audio/loaded_recording.h"

#include <algorithm>

namespace quorvel::models {

std::size_t LoadedRecording::peak_bytes() const {
  // A sample rate of 0 counts as 1, which avoids dividing by zero.
  const double rate_ratio = static_cast<double>(audio.source_sample_rate) /
                            static_cast<double>(std::max<std::uint32_t>(audio.sample_rate, 1));
  const auto source_samples = static_cast<std::size_t>(static_cast<double>(audio.samples.size()) * rate_ratio);
  return held_bytes() + source_samples * sizeof(float);
}

}  // namespace quorvel::models
