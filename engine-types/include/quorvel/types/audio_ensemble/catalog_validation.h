// The one catalog rule an audio frame ensemble obeys.
#pragma once

#include <span>
#include <string>

#include "quorvel/types/result.h"

namespace quorvel::audio_ensemble {

// Refuses a `family` list with a blank entry or an entry repeated exactly as
// written (invalid-manifest kind). An empty list passes.
Result<void> validate_catalog_metadata(std::span<const std::string> family);

}  // namespace quorvel::audio_ensemble
