// Decoding of a time-frequency event detector's outputs ("tf_event_peaks"):
// heatmap peaks found by max-pooling suppression become events whose box is
// anchored at its bottom-left corner (start time, lowest frequency).
#pragma once

#include <span>
#include <string>
#include <vector>

#include "quorvel/types/audio_event_overrides.h"
#include "quorvel/types/audio_results.h"
#include "quorvel/types/manifest/postprocess_method.h"
#include "quorvel/types/manifest/preprocess_method.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

// The three output maps of one clip, flat in row-major logical order, with
// H = spec_height rows and W = model_time_frames columns: the heatmap
// [1,1,H,W], the sizes [1,2,H,W] (time extent, then frequency extent) and the
// class probabilities [1,C,H,W] with C = max_classes.
struct TfEventMaps {
  std::span<const float> heatmap;
  std::span<const float> sizes;
  std::span<const float> classes;
};

// The clip's events in rank order (score descending, then cell index), times
// offset by `clip_start_s`. Fails with "ONNX Runtime error: {}" for bad map
// sizes or non-finite outputs, "Invalid manifest: {}" for a label count other
// than C or a threshold outside [0, 1], "Audio preprocessing error: {}" for a
// negative or non-finite clip start or a non-positive clip duration.
Result<std::vector<AudioEvent>> decode_tf_event_clip(const TfEventMaps& maps, std::span<const std::string> labels,
                                                     const PcenSpectrogramConfig& spectrogram,
                                                     const TfEventPeaksConfig& peaks, float clip_start_s,
                                                     float clip_duration_s, const AudioEventOverrides& overrides);

}  // namespace quorvel::audio
