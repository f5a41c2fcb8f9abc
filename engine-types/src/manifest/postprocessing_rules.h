// The rules of [postprocessing]: the method, its required keys, ranges and
// defaults. Failures are InvalidManifest.
#pragma once

#include <optional>

#include "quorvel/types/manifest/model_manifest.h"
#include "quorvel/types/result.h"
#include "raw_postprocessing.h"

namespace quorvel {

// Fills `postprocess_method` and carries the raw confidence_threshold.
// `batch_size` is [inference] batch_size, used by "tf_event_peaks" only.
Result<void> apply_postprocessing_rules(const RawPostprocessing& raw, std::optional<std::uint64_t> batch_size,
                                        ModelManifest& manifest);

}  // namespace quorvel
