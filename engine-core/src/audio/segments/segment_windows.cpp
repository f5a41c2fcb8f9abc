/*
 * Turns segment settings given in seconds into whole sample counts and lays the segments over a
 * recording. validate_audio_window_params comes first: the zero counts it refuses would break the
 * stride arithmetic further down. segment_count and compute_segment_offsets answer the same
 * question, one by formula and one by walking, and must stay in agreement; segment_time_range
 * turns a segment back into seconds.
 */
#include "quorvel/audio/segment_windows.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "audio/audio_texts.h"
#include "quorvel/types/float_text.h"
#include "quorvel/types/saturating.h"

namespace quorvel::audio {
namespace {

// 2^64 as a single-precision value.
constexpr float kTwoTo64 = 18446744073709551616.0f;

QuorvelEngineError refuse(std::string text) { return QuorvelEngineError::invalid_manifest(std::move(text)); }

bool positive_finite(float value) { return std::isfinite(value) && value > 0.0f; }

}  // namespace

std::uint64_t rounded_sample_count(float samples) {
  // std::round rounds halves away from zero; the cast saturates (a plain cast
  // of 2^64 or NaN would be undefined).
  return saturating_cast<std::uint64_t>(std::round(samples));
}

Result<SegmentWindow> validate_audio_window_params(std::uint32_t sample_rate, std::uint32_t n_fft,
                                                   float segment_duration_s, float stride_s,
                                                   double confidence_threshold) {
  if (sample_rate == 0) return refuse(std::string(texts::kZeroSampleRate));
  if (n_fft < 2) return refuse("audio n_fft must be at least 2, got " + std::to_string(n_fft));
  if (!positive_finite(segment_duration_s)) {
    return refuse("segment_duration_s must be finite and > 0, got " + display_float(segment_duration_s));
  }
  if (!positive_finite(stride_s)) return refuse("stride_s must be finite and > 0, got " + display_float(stride_s));
  // Both ends are allowed: 0 and 1 are valid thresholds.
  if (!(std::isfinite(confidence_threshold) && confidence_threshold >= 0.0 && confidence_threshold <= 1.0)) {
    return refuse("confidence_threshold must be finite and in [0,1], got " + display_float(confidence_threshold));
  }
  const float rate = static_cast<float>(sample_rate);
  const float duration_samples = segment_duration_s * rate;
  const float stride_samples = stride_s * rate;
  // Two finite factors can still overflow to infinity in single precision. Exactly 2^64 passes and
  // is saturated to the largest 64-bit count by rounded_sample_count.
  if (std::isinf(duration_samples) || duration_samples > kTwoTo64) {
    return refuse("segment_duration_s * sample_rate must produce a finite sample count, got " +
                  display_float(duration_samples));
  }
  if (std::isinf(stride_samples) || stride_samples > kTwoTo64) {
    return refuse("stride_s * sample_rate must produce a finite sample count, got " + display_float(stride_samples));
  }
  const SegmentWindow window{rounded_sample_count(duration_samples), rounded_sample_count(stride_samples)};
  // A positive duration can still round to nothing: 0.00003 s at 16000 Hz is 0.48 samples, which
  // becomes 0.
  if (window.segment_samples == 0) return refuse("segment duration results in 0 samples");
  if (window.stride_samples == 0) return refuse("segment stride results in 0 samples");
  if (window.segment_samples < n_fft) {
    return refuse("segment_samples (" + std::to_string(window.segment_samples) + ") must be >= n_fft (" +
                  std::to_string(n_fft) + ") \u2014 adjust segment_duration_s or n_fft in the audio manifest");
  }
  return window;
}

// Precondition: stride_samples > 0, as it is a divisor. For 10 samples, segments of 4 and stride
// 3, reaching is (6 + 2) / 3 = 2 and step 2 starts at 6, inside, so the count is 3. With segments
// of 2 and stride 10, step 1 would start at 10, the end itself, so only the first segment counts.
std::uint64_t segment_count(std::uint64_t total_samples, std::uint64_t segment_samples, std::uint64_t stride_samples) {
  if (total_samples == 0) return 0;
  if (total_samples <= segment_samples) return 1;
  // The first stride step whose segment reaches the end, counted when it
  // still starts inside the recording.
  const std::uint64_t reaching = (total_samples - segment_samples + stride_samples - 1) / stride_samples;
  const bool starts_inside = reaching < (total_samples + stride_samples - 1) / stride_samples;
  return reaching + (starts_inside ? 1 : 0);
}

// Ten samples with segments of 4 and stride 3 give offsets 0, 3 and 6; the last segment may run
// past the end when the lengths don't line up. A stride of 0 would never advance, so it must be
// positive.
std::vector<std::uint64_t> compute_segment_offsets(std::uint64_t total_samples, std::uint64_t segment_samples,
                                                   std::uint64_t stride_samples) {
  std::vector<std::uint64_t> offsets;
  std::uint64_t offset = 0;
  while (offset < total_samples) {
    offsets.push_back(offset);
    // This segment reaches the end of the recording.
    if (total_samples - offset <= segment_samples) break;
    // Saturating, because a wrapped sum would land back inside the recording and the loop would go
    // on from there. UINT64_MAX is never below total_samples, so it ends the loop.
    offset = saturating_add(offset, stride_samples);
  }
  return offsets;
}

TimeRange segment_time_range(std::uint64_t start, std::uint64_t segment_samples, std::uint64_t total_samples,
                             std::uint32_t sample_rate) {
  const float rate = static_cast<float>(sample_rate);
  // A last segment that overruns is reported only up to the recording's end: start 32000, length
  // 16000, total 40000 at 16000 Hz gives 2.0 to 2.5 s.
  const std::uint64_t end = std::min(saturating_add(start, segment_samples), total_samples);
  return {static_cast<float>(start) / rate, static_cast<float>(end) / rate};
}

}  // namespace quorvel::audio
