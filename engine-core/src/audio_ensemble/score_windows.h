// The batch loop shared by the members and the auxiliary model; they differ
// only in the text reported when their session is missing.
#pragma once

#include <cstdint>
#include <string>

#include "quorvel/audio/cached_spectrogram/cached_spectrogram_frontend.h"
#include "quorvel/audio/frame_grid.h"
#include "quorvel/audio_ensemble/window_scorer.h"
#include "quorvel/types/result.h"

namespace quorvel::audio_ensemble {

// As infer_batches, failing with "Invalid audio frame ensemble manifest: {}"
// filled with `missing_scorer_text` when `scorer` is absent, and with
// stopped_error() when this thread's stop scope asks, between batches.
Result<void> score_windows(audio::SpectrogramWindowBatch first_batch, audio::SpectrogramWindowCursor& windows,
                           std::uint64_t batch_size, std::uint64_t frames_per_window, std::uint64_t class_count,
                           const WindowScorer* scorer, const std::string& missing_scorer_text, float frame_rate_hz,
                           audio::FrameGrid& grid);

}  // namespace quorvel::audio_ensemble
