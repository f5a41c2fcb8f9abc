// The checks that pair the preprocessing method, strategy, postprocessing
// method, precision, TensorRT settings and labels. They only refuse, with
// InvalidManifest; the labels step also fills the label fields.
#pragma once

#include <optional>

#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/result.h"

namespace quorvel {

// Audio methods only: the postprocessing methods each may use.
Result<void> check_audio_pairings(const ModelManifest& manifest);

// "pcen_spectrogram" event detectors: clip, frame and TensorRT consistency.
// `has_labels` tells whether [labels] is given.
Result<void> check_event_detector(const ModelManifest& manifest, bool has_labels);

// "multi_label": raw audio input and window consistency.
Result<void> check_multi_label(const ModelManifest& manifest);

// [labels] format, then which models must have labels; fills labels_file and
// label_format.
Result<void> apply_label_rules(const std::optional<RawLabels>& labels, ModelManifest& manifest);

// "tiled": tile sizes, overlap and the heatmap tile/input agreement.
Result<void> check_tiles(const ModelManifest& manifest);

// Which image preprocessing method each postprocessing method needs.
Result<void> check_image_pairings(const ModelManifest& manifest);

}  // namespace quorvel
