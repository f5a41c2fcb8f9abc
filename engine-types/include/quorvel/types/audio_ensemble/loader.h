// Loading an ensemble.toml into a validated AudioEnsembleManifest.
#pragma once

#include <filesystem>

#include "quorvel/types/audio_ensemble/manifest.h"
#include "quorvel/types/result.h"

namespace quorvel {

// Reads the file at `path` (used as given) and returns its validated manifest,
// or the first failure: "Model manifest not found: {}" (no metadata for the
// path), "IO error: {}" (unreadable or not UTF-8), the another-manifest-type
// refusal (a root `model` or `pipeline` key), "TOML parse error: {}",
// "Invalid audio frame ensemble manifest: {}" or "Path traversal or absolute
// path rejected: {}". Opens no asset and never looks beside the file.
Result<AudioEnsembleManifest> load_audio_ensemble_manifest(const std::filesystem::path& path);

}  // namespace quorvel
