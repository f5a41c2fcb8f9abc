/*
 * Averages per-frame class scores over a whole recording from windows that may overlap. A grid is
 * made from a sample count or straight from a frame count; accumulate then adds each window's
 * values to the running sums and counts it once for every frame it touches, and finish divides
 * sums by counts. Sums are laid out frame by frame, with all classes of a frame side by side,
 * while coverage holds one count per frame. Finishing consumes the grid, so it comes after the
 * last window.
 */
#include "quorvel/audio/frame_grid.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "quorvel/types/allocation.h"

#include "quorvel/types/saturating.h"

namespace quorvel::audio {
namespace {

QuorvelEngineError preprocessing(std::string text) { return QuorvelEngineError::audio_preprocess(std::move(text)); }

}  // namespace

// Takes the floor and steps up when the fraction is above one half, or exactly one half over an
// odd floor. So 2.5 stays at 2, 3.5 goes to 4, and -2.5 has floor -3, which is odd, and goes to
// -2.
Result<std::int64_t> FrameGrid::round_ties_even_i64(double x) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  // The comparison lets 2^63 itself through, one more than the largest i64, which is why the
  // return uses a saturating cast and not a plain one.
  if (!std::isfinite(x) || std::abs(x) > kTwoTo63) {
    return preprocessing("frame index is non-finite or outside i64 range");
  }
  double rounded = std::floor(x);
  const double fraction = x - rounded;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0.0)) rounded += 1.0;
  return saturating_cast<std::int64_t>(rounded);
}

Result<std::size_t> FrameGrid::round_ties_even_usize(double x) {
  QUORVEL_TRY(const std::int64_t rounded, round_ties_even_i64(x));
  if (rounded < 0) return preprocessing("frame count is negative or outside usize range");
  return static_cast<std::size_t>(rounded);
}

Result<FrameGrid> FrameGrid::new_from_samples(std::uint64_t samples, std::uint32_t sample_rate, std::size_t class_count,
                                              float frame_rate_hz) {
  if (sample_rate == 0) return preprocessing("sample_rate must be greater than 0");
  if (!(std::isfinite(frame_rate_hz) && frame_rate_hz > 0.0f)) {
    return QuorvelEngineError::invalid_audio_ensemble_manifest("frame_rate_hz must be finite and positive");
  }
  // Worked in double and rounded once at the end: 8480 samples at 16000 Hz and 50 frames per
  // second give 26.5, a tie, and so 26 frames.
  const double frames_exact =
      (static_cast<double>(frame_rate_hz) * static_cast<double>(samples)) / static_cast<double>(sample_rate);
  QUORVEL_TRY(const std::size_t frames, round_ties_even_usize(frames_exact));
  return with_frame_count(frames, class_count, frame_rate_hz);
}

Result<FrameGrid> FrameGrid::with_frame_count(std::size_t frames, std::size_t class_count, float frame_rate_hz) {
  if (class_count == 0) {
    return QuorvelEngineError::invalid_audio_ensemble_manifest("frame grid class_count must be greater than 0");
  }
  // The product itself is not used. The check is there so that row offsets of frame times class
  // count cannot wrap later.
  std::size_t values = 0;
  if (__builtin_mul_overflow(frames, class_count, &values)) {
    return preprocessing("frame-grid value count overflowed usize");
  }
  return FrameGrid(frames, class_count, frame_rate_hz);
}

// The window may start before the grid or run past its end; only the overlapping frames are added.
Result<void> FrameGrid::accumulate(std::int64_t start_frame, std::span<const float> values, std::size_t local_frames) {
  std::size_t expected = 0;
  if (__builtin_mul_overflow(local_frames, class_count_, &expected)) {
    return preprocessing("member frame-map value count overflowed usize");
  }
  if (values.size() != expected) {
    return preprocessing("member frame map has " + std::to_string(values.size()) + " values, expected " +
                         std::to_string(local_frames) + " \u00d7 " + std::to_string(class_count_) + " = " +
                         std::to_string(expected));
  }
  // All input checks come before the first addition, so a refused window leaves sums and coverage
  // as they were.
  if (!std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); })) {
    return QuorvelEngineError::ort("audio ensemble member returned non-finite probabilities");
  }
  if (frames_ > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max())) {
    return preprocessing("frame-grid length does not fit in i64");
  }
  const auto grid_frames = static_cast<std::int64_t>(frames_);
  // Saturates instead of overflowing. Clamping start_frame to 0 keeps the subtraction in range for
  // negative starts. A start of -3 with 10 local frames ends at 7, so grid frames 0 to 6 take
  // local rows 3 to 9.
  const std::int64_t end_frame = local_frames > static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max() -
                                                                         std::max<std::int64_t>(start_frame, 0))
                                     ? std::numeric_limits<std::int64_t>::max()
                                     : start_frame + static_cast<std::int64_t>(local_frames);
  // A window wholly outside the grid is accepted and adds no coverage.
  if (start_frame >= grid_frames || end_frame <= 0) return ok();

  for (std::int64_t frame = std::max<std::int64_t>(start_frame, 0); frame < std::min(grid_frames, end_frame); ++frame) {
    const std::int64_t local = frame - start_frame;
    if (local < 0) return preprocessing("negative local frame offset while stitching");
    const std::size_t grid_row = static_cast<std::size_t>(frame) * class_count_;
    const std::size_t window_row = static_cast<std::size_t>(local) * class_count_;
    for (std::size_t class_index = 0; class_index < class_count_; ++class_index) {
      sums_[grid_row + class_index] += static_cast<double>(values[window_row + class_index]);
    }
    coverage_[static_cast<std::size_t>(frame)] += 1.0;
  }
  return ok();
}

std::vector<float> FrameGrid::finish() && {
  std::vector<float> frame_map = sized_vector<float>(sums_.size());
  for (std::size_t frame = 0; frame < frames_; ++frame) {
    // Covered frames have a count of at least 1, so the floor leaves them alone; for an uncovered
    // frame it turns 0 / 0 into 0 instead of NaN.
    const double divisor = std::max(coverage_[frame], 1e-12);
    for (std::size_t class_index = 0; class_index < class_count_; ++class_index) {
      const std::size_t index = frame * class_count_ + class_index;
      frame_map[index] = static_cast<float>(sums_[index] / divisor);
    }
  }
  return frame_map;
}

}  // namespace quorvel::audio
