// The rules of [inference]: the strategy with its settings, then the
// precision against the model format.
#pragma once

#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/result.h"
#include "raw_inference.h"

namespace quorvel {

// Runs after the preprocessing rules (the raw-audio window check needs the
// method). Fails with TiledFieldsMissing or InvalidManifest.
Result<void> apply_strategy_rules(const RawInference& raw, ModelManifest& manifest);

// Needs `manifest.format` and `manifest.model_file_fp16` as read.
Result<void> apply_precision_rules(const RawInference& raw, ModelManifest& manifest);

}  // namespace quorvel
