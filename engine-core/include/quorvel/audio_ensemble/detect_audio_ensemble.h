// Sound-class detection with an audio frame ensemble over one recording: one
// cached spectrogram for all members, each member's windows scored and
// stitched onto a frame grid, the members' grids averaged, the auxiliary
// model merged in by class-wise maximum, and one segment per frame that holds
// a class at or above the threshold.
#pragma once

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

// Refuses segment_duration_s and stride_s overrides and a threshold outside
// [0, 1] before the recording is read ("Invalid audio frame ensemble manifest:
// {}"); then every failure of the front-ends, the grids, the scorers or the
// merges ends the request with that error. The result's duration and sample
// rate are those of the primary front-end's analysis. processing_time_ms is
// left 0: the engine's entry times the whole request with its own clock.
Result<AudioDetectResult> detect_audio_ensemble(const AudioEnsembleManifest& manifest,
                                                const audio::AudioEnsembleAssets& assets,
                                                const EnsembleScorers& scorers, const AudioInput& input,
                                                const AudioDetectOverrides& overrides);

}  // namespace quorvel::audio_ensemble
