// Scoring one model's windows in batches and stitching their frame maps onto
// a frame grid.
#pragma once

#include <cstdint>

#include "quorvel/audio/cached_spectrogram/cached_spectrogram_frontend.h"
#include "quorvel/audio/frame_grid.h"
#include "quorvel/audio_ensemble/window_scorer.h"
#include "quorvel/types/result.h"

namespace quorvel::audio_ensemble {

// Scores `first_batch` and then the remaining windows of `windows`, taken
// in batches of `batch_size` (> 0; the first batch was taken the same way),
// with `scorer`, and adds each window's frames_per_window × class_count map
// to `grid` at the frame nearest its start time (ties to even). A missing
// scorer fails with "Invalid audio frame ensemble manifest: {}" ("auxiliary
// inference requested without an auxiliary session"); a count of values
// other than batch × frames × classes fails with the output-shape error; the
// scorer's and the grid's errors pass through. Windows of batches before a
// failing one have been added.
Result<void> infer_batches(audio::SpectrogramWindowBatch first_batch, audio::SpectrogramWindowCursor& windows,
                           std::uint64_t batch_size, std::uint64_t frames_per_window, std::uint64_t class_count,
                           const WindowScorer* scorer, float frame_rate_hz, audio::FrameGrid& grid);

}  // namespace quorvel::audio_ensemble
