/*
 * Scores spectrogram windows batch by batch and adds the resulting frame maps into one grid owned
 * by the caller. The loop starts with a batch already in hand and pulls each following one from
 * the cursor until one comes back empty. An output's size is checked before it is stitched, which
 * keeps the slicing by window in bounds. The first failure ends the run, and nothing here takes
 * back what earlier windows added to the grid.
 */
#include "audio_ensemble/score_windows.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/types/stop_scope.h"

namespace quorvel::audio_ensemble {
namespace {

QuorvelEngineError wrong_output_count(std::size_t values, std::uint64_t windows, std::uint64_t frames_per_window,
                                      std::uint64_t class_count) {
  return QuorvelEngineError::output_shape_mismatch("audio frame ensemble member", std::to_string(values) + " values",
                                                   "[batch=" + std::to_string(windows) +
                                                       ", frames=" + std::to_string(frames_per_window) +
                                                       ", classes=" + std::to_string(class_count) + "]");
}

// Adds each window's frame map at the grid frame nearest its start time.
Result<void> stitch(std::span<const float> start_times, std::span<const float> output, std::uint64_t map_values,
                    std::uint64_t frames_per_window, float frame_rate_hz, audio::FrameGrid& grid) {
  for (std::size_t window = 0; window < start_times.size(); ++window) {
    // The product of two floats is exact in double, so a true half frame reaches the rounding
    // unaltered: 0.5 s at 25 Hz is exactly 12.5.
    QUORVEL_TRY(const std::int64_t start_frame,
                audio::FrameGrid::round_ties_even_i64(static_cast<double>(start_times[window]) *
                                                      static_cast<double>(frame_rate_hz)));
    // Window w owns the values from w * map_values up to (w + 1) * map_values, so the caller must
    // have matched the output's size to the window count first.
    if (auto added = grid.accumulate(start_frame, output.subspan(window * map_values, map_values), frames_per_window);
        !added) {
      return std::move(added).error();
    }
  }
  return ok();
}

}  // namespace

Result<void> score_windows(audio::SpectrogramWindowBatch first_batch, audio::SpectrogramWindowCursor& windows,
                           std::uint64_t batch_size, std::uint64_t frames_per_window, std::uint64_t class_count,
                           const WindowScorer* scorer, const std::string& missing_scorer_text, float frame_rate_hz,
                           audio::FrameGrid& grid) {
  std::uint64_t window_values = 0;
  if (__builtin_mul_overflow(first_batch.rows, first_batch.window_columns, &window_values)) {
    return QuorvelEngineError::audio_preprocess("spectrogram window value count overflowed usize");
  }
  audio::SpectrogramWindowBatch batch = std::move(first_batch);
  // The count is tested before the body runs, so an empty first batch succeeds even without a
  // scorer.
  for (std::uint64_t batch_seq = 0; batch.count > 0; ++batch_seq, batch = windows.next(batch_size)) {
    // The first batch is exempt from the stop test; later ones are tested after they are fetched
    // but before they are scored.
    if (batch_seq > 0 && stop_requested()) return stopped_error();
    if (scorer == nullptr) return QuorvelEngineError::invalid_audio_ensemble_manifest(missing_scorer_text);
    QUORVEL_TRY(const std::vector<float> output,
                (*scorer)(WindowBatchView{batch.data, batch.count, batch.rows, batch.window_columns}));
    std::uint64_t map_values = 0;
    std::uint64_t expected = 0;
    // The per-window size must come first, as the total builds on it: 100 frames of 5 classes make
    // 500 values, and 2 windows make 1000.
    if (__builtin_mul_overflow(frames_per_window, class_count, &map_values) ||
        __builtin_mul_overflow(batch.count, map_values, &expected)) {
      return QuorvelEngineError::audio_preprocess("ensemble output value count overflowed usize");
    }
    if (output.size() != expected)
      return wrong_output_count(output.size(), batch.count, frames_per_window, class_count);
    if (auto stitched = stitch(batch.start_times, output, map_values, frames_per_window, frame_rate_hz, grid);
        !stitched) {
      return std::move(stitched).error();
    }
  }
  return ok();
}

}  // namespace quorvel::audio_ensemble
