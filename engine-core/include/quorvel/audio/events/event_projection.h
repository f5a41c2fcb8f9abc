// Fits the decoded events of a whole recording into its time and frequency bounds.
#pragma once

#include <cstdint>
#include <vector>

#include "quorvel/types/audio_results.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

// Clamps every event into [0, duration_s] × [0, sample_rate / 2] keeping its
// peak inside its box. Fails with "Audio preprocessing error: {}" for a bad
// duration or a zero rate, and with "ONNX Runtime error: {}" (before anything
// changes) when an event has a non-finite coordinate.
Result<void> project_events_to_recording(std::vector<AudioEvent>& events, std::uint32_t sample_rate, float duration_s);

}  // namespace quorvel::audio
