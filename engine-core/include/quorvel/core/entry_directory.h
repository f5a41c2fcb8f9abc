// Tests on a model's entry directory shared by everything that tells a single
// model from an audio frame ensemble by the manifest it holds.
#pragma once

#include <filesystem>

#include "quorvel/types/error.h"
#include "quorvel/types/result.h"

namespace quorvel::catalog {

// Whether `path` exists; a test that fails is an "IO error: {}" error.
Result<bool> file_exists(const std::filesystem::path& path);

// The refusal of an entry directory holding both manifest.toml and
// ensemble.toml ("Invalid audio frame ensemble manifest: {}").
QuorvelEngineError both_manifests_error(const std::filesystem::path& entry_dir);

}  // namespace quorvel::catalog
