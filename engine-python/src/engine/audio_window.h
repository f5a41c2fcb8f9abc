// The window and stride that every AudioResult of a detect_audio batch
// reports, worked out once per batch from the model and the arguments.
#pragma once

#include <optional>
#include <string>

#include "quorvel/gpu/audio_ensemble/audio_model_handle.h"
#include "quorvel/types/audio_detect_overrides.h"
#include "quorvel/types/manifest/model_manifest.h"

namespace quorvel::python {

struct AudioWindow {
  float window_s = 0;
  float stride_s = 0;
};

// An ensemble's frame, 1 / frame_rate_hz, for both; a model's sliding-window
// segment duration and stride, else 1.0 and 0.3. Then a given
// segment_duration_s replaces the window and a given stride_s the stride,
// ensembles included (they refuse both when each file runs).
AudioWindow audio_window_of(const audio_ensemble::AudioModelHandle& handle, const AudioDetectOverrides& overrides);

// The refusal of a segment_duration_s that makes one segment of a
// mel-spectrogram model larger than its manifest's own segment_duration_s may
// make it; nothing for the models that do not take it (raw-waveform
// classifiers ignore it, frame ensembles refuse it for each file).
std::optional<std::string> segment_override_refusal(const audio_ensemble::AudioModelHandle& handle,
                                                    const AudioDetectOverrides& overrides);

}  // namespace quorvel::python
