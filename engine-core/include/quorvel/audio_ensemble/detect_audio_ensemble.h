// Sound-class detection with an audio frame ensemble over one recording: one
// cached spectrogram for all members, each member's windows scored and
// stitched onto a frame grid, the members' grids averaged, the auxiliary
// model merged in by class-wise maximum, and one segment per frame that holds
// a class at or above the threshold.
#pragma once

#include <cstddef>

#include "quorvel/audio/ensemble/ensemble_assets.h"
#include "quorvel/audio_ensemble/window_scorer.h"
#include "quorvel/types/audio_detect_overrides.h"
#include "quorvel/types/audio_ensemble/manifest.h"
#include "quorvel/types/audio_results.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/result.h"

namespace quorvel::audio_ensemble {

// Target of the WARN events of members and auxiliary models without windows.
inline constexpr const char* kLogTarget = "quorvel_engine_core::audio_ensemble";

// What the first stage of an ensemble detection leaves for the rest: the
// request's threshold and the primary front-end's spectrogram of the recording.
struct PreparedEnsembleInput {
  float threshold;
  audio::PreparedSpectrogram prepared;

  // The spectrogram held, and what the front-end held while it computed it:
  // about twice the analysed samples.
  std::size_t peak_bytes() const;
  // The spectrogram held.
  std::size_t held_bytes() const;
};

// Refuses segment_duration_s and stride_s overrides and a threshold outside
// [0, 1] before the recording is read ("Invalid audio frame ensemble manifest:
// {}"); then every failure of the front-ends, the grids, the scorers or the
// merges ends the request with that error. The result's duration and sample
// rate are those of the primary front-end's analysis. processing_time_ms is
// left 0: the engine's entry times the whole request with its own clock.
// prepare_ensemble_input, then detect_prepared_ensemble.
Result<AudioDetectResult> detect_audio_ensemble(const AudioEnsembleManifest& manifest,
                                                const audio::AudioEnsembleAssets& assets,
                                                const EnsembleScorers& scorers, const AudioInput& input,
                                                const AudioDetectOverrides& overrides);

// The first stage: the override checks, then the primary front-end's decode,
// resampling and spectrogram.
Result<PreparedEnsembleInput> prepare_ensemble_input(const AudioEnsembleManifest& manifest,
                                                     const audio::AudioEnsembleAssets& assets, const AudioInput& input,
                                                     const AudioDetectOverrides& overrides);

// The rest: the members' windows and scores, their mean, the auxiliary model
// (which prepares `input` with its own front-end) and the segments.
Result<AudioDetectResult> detect_prepared_ensemble(const AudioEnsembleManifest& manifest,
                                                   const audio::AudioEnsembleAssets& assets,
                                                   const EnsembleScorers& scorers, PreparedEnsembleInput prepared_input,
                                                   const AudioInput& input);

}  // namespace quorvel::audio_ensemble
