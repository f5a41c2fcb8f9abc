// Sound-class detection with a resolved audio model: an audio frame ensemble
// or a single mel-spectrogram or raw-waveform classifier.
#pragma once

#include "quorvel/gpu/audio_ensemble/audio_model_handle.h"
#include "quorvel/types/audio_detect_overrides.h"
#include "quorvel/types/audio_results.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/result.h"

namespace quorvel::audio_ensemble {

// An ensemble runs frame-ensemble inference (audio_ensemble::detect_audio), a
// single model the detect_audio entry point; either's result or error is
// returned unchanged.
Result<AudioDetectResult> detect_audio_model(const AudioModelHandle& handle, const AudioInput& input,
                                             const AudioDetectOverrides& overrides);

}  // namespace quorvel::audio_ensemble
