// The model catalog: what a model directory offers, read from each
// sub-directory's manifest without loading any model.
#pragma once

#include <filesystem>
#include <vector>

#include "quorvel/types/model_info.h"

namespace quorvel::catalog {

// One entry per sub-directory (or link to one) of `model_dir` that holds a
// valid manifest.toml or ensemble.toml (not both), in the order the file
// system lists them. Never fails: a directory that cannot be listed gives an
// empty list, and every unusable entry is skipped, with a WARN event on
// "engine_dispatch::core::catalog" when it looked like a model. Reads every
// manifest on every call.
std::vector<ModelInfo> list_available_models(const std::filesystem::path& model_dir);

}  // namespace quorvel::catalog
