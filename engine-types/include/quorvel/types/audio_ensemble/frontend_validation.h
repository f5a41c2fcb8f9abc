// The value checks of a cached-spectrogram front-end.
#pragma once

#include <string_view>

#include "quorvel/types/audio_ensemble/cached_spectrogram_config.h"
#include "quorvel/types/result.h"

namespace quorvel::audio_ensemble {

// Checks `config` key by key in declaration order and returns the first
// failure, every text beginning with `prefix`, the table's dotted path
// ("frontend" or "auxiliary.frontend"). Failures are the invalid-manifest
// kind, or the path-traversal kind for an asset path that escapes.
Result<void> validate_frontend(const CachedSpectrogramConfig& config, std::string_view prefix);

}  // namespace quorvel::audio_ensemble
