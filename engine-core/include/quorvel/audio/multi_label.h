// Multi-label frame outputs: the classes of one frame that reach a threshold,
// and the time span of a frame inside a window.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quorvel/audio/segment_windows.h"
#include "quorvel/types/audio_results.h"
#include "quorvel/types/manifest/postprocess_method.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

// The classes of `values` (one per class, in class-id order) whose
// probability reaches `threshold`, best first by the audio score order, at
// most `max_classes`. Sigmoid reads the values as logits; none requires
// probabilities in [0, 1]. Fails with "Invalid manifest: {}" for a threshold
// outside [0, 1] or max_classes 0, and with "ONNX Runtime error: {}" for a
// class count that differs from the labels, a non-finite value or, for none,
// a value outside [0, 1]; the first failing class ends the call.
Result<std::vector<AudioClass>> multi_label_classes(std::span<const float> values, MultiLabelActivation activation,
                                                    std::uint64_t max_classes, std::span<const std::string> labels,
                                                    float threshold);

// The span of frame `frame` of a window at `window_start` that the model
// divides into `frames_per_window` frames over `window_samples` samples:
// boundaries at floor(k x window_samples / frames_per_window), the end
// clipped to the recording. Absent when the frame is out of range, begins at
// or after the recording's end, the rate is 0, or a count overflows.
std::optional<TimeRange> audio_frame_time_range(std::uint64_t window_start, std::uint64_t frame,
                                                std::uint64_t frames_per_window, std::uint64_t window_samples,
                                                std::uint64_t total_samples, std::uint32_t sample_rate);

}  // namespace quorvel::audio
