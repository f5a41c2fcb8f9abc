// Sound-class detection with a loaded audio frame ensemble: the engine side of
// the ensemble inference, which runs each member's windows through its ONNX
// Runtime session.
#pragma once

#include <cstddef>
#include <memory>

#include "quorvel/audio_ensemble/detect_audio_ensemble.h"
#include "quorvel/gpu/audio_ensemble/audio_ensemble_handle.h"
#include "quorvel/gpu/models/runner_support.h"
#include "quorvel/types/audio_detect_overrides.h"
#include "quorvel/types/audio_results.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/result.h"

namespace quorvel::audio_ensemble {

// What the first stage of an ensemble detection leaves for the rest.
struct PreparedEnsembleRequest {
  // Keeps the ensemble's sessions and assets alive for the request.
  std::shared_ptr<const AudioEnsembleRuntime> runtime;
  // The request's recording, which outlives the request: the auxiliary model
  // prepares it with its own front-end.
  const AudioInput* input;
  PreparedEnsembleInput prepared;
  models::FirstStageTime first_stage;

  std::size_t peak_bytes() const { return prepared.peak_bytes(); }
  std::size_t held_bytes() const { return prepared.held_bytes(); }
};

// Checks the handle ("Engine has been freed", "Model has been unloaded"),
// then runs detect_audio_ensemble over the handle's runtime with one session
// runner per member and the auxiliary model, and reports the time that body
// took (monotonic clock) as processing_time_ms: prepare_detect_audio, then
// detect_prepared.
// Errors: those of the handle, of detect_audio_ensemble, and of a session
// run ("ONNX Runtime error: {}": "audio ensemble input reshape failed: {}",
// "audio ensemble TensorRef: {}", "audio ensemble session lock poisoned",
// "audio ensemble session.run: {}", "audio ensemble output extraction: {}").
Result<AudioDetectResult> detect_audio(const AudioEnsembleHandle& handle, const AudioInput& input,
                                       const AudioDetectOverrides& overrides);

// The first stage: the handle's checks and prepare_ensemble_input.
Result<PreparedEnsembleRequest> prepare_detect_audio(const AudioEnsembleHandle& handle, const AudioInput& input,
                                                     const AudioDetectOverrides& overrides);

// The rest: detect_prepared_ensemble with the members' and the auxiliary's sessions.
Result<AudioDetectResult> detect_prepared(PreparedEnsembleRequest request);

}  // namespace quorvel::audio_ensemble
