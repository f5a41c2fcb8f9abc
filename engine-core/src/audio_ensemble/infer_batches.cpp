/*
 * Scores an auxiliary model's windows into `grid` through the same routine as the main members,
 * supplying the error text for a missing session, so `scorer` may be passed on as null without a
 * check.
 */
#include "quorvel/audio_ensemble/infer_batches.h"

#include "audio_ensemble/score_windows.h"

namespace quorvel::audio_ensemble {

Result<void> infer_batches(audio::SpectrogramWindowBatch first_batch, audio::SpectrogramWindowCursor& windows,
                           std::uint64_t batch_size, std::uint64_t frames_per_window, std::uint64_t class_count,
                           const WindowScorer* scorer, float frame_rate_hz, audio::FrameGrid& grid) {
  return score_windows(std::move(first_batch), windows, batch_size, frames_per_window, class_count, scorer,
                       "auxiliary inference requested without an auxiliary session", frame_rate_hz, grid);
}

}  // namespace quorvel::audio_ensemble
