// Whether a detector and a classifier may form a detect-then-classify pipeline.
#pragma once

#include <optional>

#include "quorvel/types/model_type.h"
#include "quorvel/types/result.h"

namespace quorvel {

// Decides from the two slots' model types (either may be absent). Fails with
// "Pipeline must contain at least one model" when both are absent and with the
// "Incompatible pipeline: detector={}, classifier={}: {}" kind naming the first
// rule the pair breaks.
Result<void> validate_pipeline_compat(std::optional<ModelType> detector, std::optional<ModelType> classifier);

}  // namespace quorvel
