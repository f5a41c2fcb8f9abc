// Sound-class detection with a resolved audio model: an audio frame ensemble
// or a single mel-spectrogram or raw-waveform classifier.
#pragma once

#include <cstddef>
#include <functional>
#include <span>

#include "quorvel/gpu/audio_ensemble/audio_model_handle.h"
#include "quorvel/gpu/requests/ahead_limits.h"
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

// What a batch does with the outcome of the recording at `index`, on the
// calling thread and in input order; false ends the batch there.
using AudioDetectReport = std::function<bool(std::size_t index, Result<AudioDetectResult> outcome)>;

// detect_audio_model of each recording in order, reported as it ends, with
// the outcomes and log events of one call after the other on the calling
// thread; the checks, the decode and the resampling (for an ensemble, its
// spectrogram too) of the next recordings run ahead on helper threads within
// `limits` meanwhile (requests::run_decode_ahead).
void detect_audio_model_each(const AudioModelHandle& handle, std::span<const AudioInput> recordings,
                             const AudioDetectOverrides& overrides, const AudioDetectReport& report,
                             const requests::AheadLimits& limits = requests::AheadLimits::for_recordings());

}  // namespace quorvel::audio_ensemble
