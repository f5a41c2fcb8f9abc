// The sound-class entry point: one recording through a loaded mel-spectrogram
// or raw-waveform classifier, after the handle and kind checks; and the
// merging of scored segments into ranges that audio visualisations draw.
#pragma once

#include <span>
#include <vector>

#include "quorvel/gpu/engine/model_handle.h"
#include "quorvel/types/audio_detect_overrides.h"
#include "quorvel/types/audio_results.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/result.h"

namespace quorvel::detect_audio {

// Accepts "mel_spectrogram" and "raw_audio". An event detector ("pcen_spectrogram"
// with "tf_event_peaks") is refused with "Model '{}' is a time-frequency audio
// event detector (postprocessing: {}). Use detect_audio_events() instead of
// detect_audio()."; any other method with "Model '{}' is not an audio model
// (preprocessing: {}). Use detect_audio() for audio models.".
Result<void> validate_audio_model(const ModelManifest& manifest);

// The segments of one recording. Checks, in order: the engine must still
// exist ("Engine has been freed"), the model must be alive ("Model has been
// unloaded"), validate_audio_model; then the mel-spectrogram or raw-waveform
// runner scores the recording with the overrides and its result or error is
// returned unchanged. Any other runner is refused as not an audio model.
Result<AudioDetectResult> detect_audio(const ModelHandle& handle, const AudioInput& input,
                                       const AudioDetectOverrides& overrides);

// Joins time-ordered segments into unlabelled ranges: a segment starting less
// than `gap_s` after the last range's end (single precision; NaN never joins)
// extends that range's end and confidence where its own are greater; any
// other segment opens a new range. Classes are ignored and nothing is sorted.
std::vector<AudioRange> merge_segments(std::span<const AudioSegment> segments, float gap_s);

}  // namespace quorvel::detect_audio
