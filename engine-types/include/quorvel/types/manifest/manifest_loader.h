// load_manifest: the only producer of ModelManifest.
#pragma once

#include <filesystem>

#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/result.h"

namespace quorvel {

// Reads and validates one manifest.toml, stopping at the first failing check:
// ManifestNotFound (no metadata), Io (unreadable or not UTF-8),
// ExpectedModelManifest (a root "pipeline" key), Toml (reading),
// UnsupportedFormat, TiledFieldsMissing, PathTraversal, InvalidManifest.
// Logs one warning on target "quorvel_engine_types::manifest" when
// inference.trt.mode contradicts inference.trt.enabled.
Result<ModelManifest> load_manifest(const std::filesystem::path& path);

}  // namespace quorvel
