// Sound-class detection with a loaded audio frame ensemble: the engine side of
// the ensemble inference, which runs each member's windows through its ONNX
// Runtime session.
#pragma once

#include "quorvel/gpu/audio_ensemble/audio_ensemble_handle.h"
#include "quorvel/types/audio_detect_overrides.h"
#include "quorvel/types/audio_results.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/result.h"

namespace quorvel::audio_ensemble {

// Checks the handle ("Engine has been freed", "Model has been unloaded"),
// then runs detect_audio_ensemble over the handle's runtime with one session
// runner per member and the auxiliary model, and reports the time that body
// took (monotonic clock) as processing_time_ms.
// Errors: those of the handle, of detect_audio_ensemble, and of a session
// run ("ONNX Runtime error: {}": "audio ensemble input reshape failed: {}",
// "audio ensemble TensorRef: {}", "audio ensemble session lock poisoned",
// "audio ensemble session.run: {}", "audio ensemble output extraction: {}").
Result<AudioDetectResult> detect_audio(const AudioEnsembleHandle& handle, const AudioInput& input,
                                       const AudioDetectOverrides& overrides);

}  // namespace quorvel::audio_ensemble
