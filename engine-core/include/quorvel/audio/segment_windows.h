// The sliding-window grid of segment models: window settings turned into
// sample counts, segment start offsets, and each segment's time span.
#pragma once

#include <cstdint>
#include <vector>

#include "quorvel/types/result.h"

namespace quorvel::audio {

struct SegmentWindow {
  std::uint64_t segment_samples = 0;  // >= 1
  std::uint64_t stride_samples = 0;   // >= 1

  friend bool operator==(const SegmentWindow&, const SegmentWindow&) = default;
};

struct TimeRange {
  float start_s = 0;
  float end_s = 0;

  friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

// A sample count from seconds x rate: rounded half away from zero, negative
// or NaN gives 0, beyond 64 bits the largest count.
std::uint64_t rounded_sample_count(float samples);

// Checks, in order, the sample rate, n_fft >= 2, a finite positive duration
// and stride, a finite threshold in [0, 1] (judged as given, before it is
// narrowed to single precision), finite sample counts (seconds x
// rate in single precision), counts of at least 1 sample, and a segment of at
// least n_fft samples. Fails with the "Invalid manifest: {}" kind.
Result<SegmentWindow> validate_audio_window_params(std::uint32_t sample_rate, std::uint32_t n_fft,
                                                   float segment_duration_s, float stride_s,
                                                   double confidence_threshold);

// Segment starts from 0 every `stride_samples`, up to the first segment that
// reaches the end of the recording (or the last start inside it when the
// stride is longer than a segment). Empty for an empty recording.
// Precondition: stride_samples >= 1.
std::vector<std::uint64_t> compute_segment_offsets(std::uint64_t total_samples, std::uint64_t segment_samples,
                                                   std::uint64_t stride_samples);

// The number of offsets compute_segment_offsets gives, without building them.
// Precondition: stride_samples >= 1.
std::uint64_t segment_count(std::uint64_t total_samples, std::uint64_t segment_samples, std::uint64_t stride_samples);

// The segment's start and its end clipped to the recording, in seconds
// (counts and rate converted to single precision, then divided).
TimeRange segment_time_range(std::uint64_t start, std::uint64_t segment_samples, std::uint64_t total_samples,
                             std::uint32_t sample_rate);

}  // namespace quorvel::audio
