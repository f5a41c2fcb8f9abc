// The value checks of an ensemble's auxiliary model.
#pragma once

#include "quorvel/types/audio_ensemble/auxiliary.h"
#include "quorvel/types/result.h"

namespace quorvel::audio_ensemble {

// Checks `auxiliary` in declaration order, its front-end under the prefix
// "auxiliary.frontend", then its merges entry by entry, and returns the first
// failure (invalid-manifest kind, or path-traversal for an escaping path).
// Its frame outputs are bounded as the primary's: a batch of
// `inference_batch_size` windows, and a second of the frame grid.
// Precondition: `ensemble_frame_rate_hz` is finite and positive.
Result<void> validate_auxiliary(const AudioEnsembleAuxiliary& auxiliary, float ensemble_frame_rate_hz,
                                std::uint64_t inference_batch_size);

}  // namespace quorvel::audio_ensemble
