// The checks of an image encoder ("embedding" postprocessing on an image
// method) and its [embedding] table. Failures are InvalidManifest.
#pragma once

#include <optional>

#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/result.h"
#include "raw_postprocessing.h"

namespace quorvel {

// Fills embedding_version, embedding_dim and embedding_metric; manifests that
// are not image encoders pass untouched.
Result<void> apply_image_encoder_rules(const std::optional<RawEmbedding>& embedding, ModelManifest& manifest);

}  // namespace quorvel
