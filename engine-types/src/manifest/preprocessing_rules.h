// The rules that turn the raw [preprocessing] record into the manifest's
// preprocessing method and image fields. Failures are InvalidManifest.
#pragma once

#include <string_view>

#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/result.h"
#include "raw_preprocessing.h"

namespace quorvel {

// The method and its required keys, ranges and defaults; for image methods
// also input_size, layout, normalization, pad_value and channel_order.
// `format` is the [model] format ("onnx" or "tflite").
Result<void> apply_preprocessing_rules(const RawPreprocessing& raw, std::string_view format, ModelManifest& manifest);

// interpolation, for every method: set exactly when given.
Result<void> apply_interpolation_rule(const RawPreprocessing& raw, ModelManifest& manifest);

// The resize_crop settings, for "resize_crop" only.
Result<void> apply_resize_crop_rules(const RawPreprocessing& raw, ModelManifest& manifest);

}  // namespace quorvel
