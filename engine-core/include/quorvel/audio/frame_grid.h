// A frame grid: one time axis at a fixed frame rate over a whole recording,
// onto which windows of frame scores are added at their absolute position and
// then averaged per frame. Sums and coverage are kept in double precision so
// long recordings with many overlapping windows average without drift.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorvel/types/allocation.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

class FrameGrid {
 public:
  // frames = round half to even of (frame_rate_hz x samples) / sample_rate in
  // double precision. Fails with "Audio preprocessing error: {}" for a sample
  // rate of 0 or a frame count out of range, and with "Invalid audio frame
  // ensemble manifest: {}" for a frame rate that is not finite and positive,
  // or a class count of 0.
  static Result<FrameGrid> new_from_samples(std::uint64_t samples, std::uint32_t sample_rate, std::size_t class_count,
                                            float frame_rate_hz);

  // A zeroed grid of `frames` x `class_count`. Fails for a class count of 0
  // or a value count beyond the machine's size range.
  static Result<FrameGrid> with_frame_count(std::size_t frames, std::size_t class_count, float frame_rate_hz);

  // x rounded half to even; fails with "Audio preprocessing error: {}" when x
  // is not finite or beyond 2^63 in magnitude.
  static Result<std::int64_t> round_ties_even_i64(double x);
  // As round_ties_even_i64, and also fails for a negative result.
  static Result<std::size_t> round_ties_even_usize(double x);

  // Adds one window of `local_frames` x class_count scores starting at grid
  // frame `start_frame`; frames outside the grid are dropped. The whole window
  // is checked first (size, then finiteness), so a failure leaves the grid
  // unchanged.
  Result<void> accumulate(std::int64_t start_frame, std::span<const float> values, std::size_t local_frames);

  // Each frame's sums over its coverage, rounded to single precision once; a
  // frame no window covered gives 0.
  std::vector<float> finish() &&;

  std::size_t frames() const { return frames_; }
  std::size_t class_count() const { return class_count_; }
  float frame_rate_hz() const { return frame_rate_hz_; }

 private:
  FrameGrid(std::size_t frames, std::size_t class_count, float frame_rate_hz)
      : sums_(sized_vector<double>(frames * class_count)),
        coverage_(sized_vector<double>(frames)),
        frames_(frames),
        class_count_(class_count),
        frame_rate_hz_(frame_rate_hz) {}

  std::vector<double> sums_;      // frames x class_count, row-major by frame
  std::vector<double> coverage_;  // windows added per frame
  std::size_t frames_;
  std::size_t class_count_;
  float frame_rate_hz_;
};

}  // namespace quorvel::audio
