// The window and stride that every AudioResult of a detect_audio batch
// reports, worked out once per batch from the model and the arguments.
#pragma once

#include "quorvel/types/audio_detect_overrides.h"
#include "quorvel/types/manifest/model_manifest.h"

namespace quorvel::python {

struct AudioWindow {
  float window_s = 0;
  float stride_s = 0;
};

// A sliding-window manifest's segment duration and stride; else 1.0 and 0.3.
AudioWindow model_audio_window(const ModelManifest& manifest);

// A given segment_duration_s replaces the window, a given stride_s the stride.
AudioWindow with_overrides(AudioWindow window, const AudioDetectOverrides& overrides);

}  // namespace quorvel::python
