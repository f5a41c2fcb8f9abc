// The check a TensorRT warm-up makes before swapping its new runner in: one
// inference on a blank input of the model's own shape, result discarded.
#pragma once

#include "quorvel/gpu/engine/engine_inner.h"
#include "quorvel/gpu/engine/loaded_model.h"
#include "quorvel/types/result.h"

namespace quorvel {

// Runs `runner` once on the canned input of `entry`'s manifest with no
// per-request overrides, through the request it serves: a detector detects, a
// classifier classifies and an encoder embeds (a runner that borrows its
// decoder gets one made for the call, whose creation error counts as the
// inference's); an audio runner analyses a silent recording, with the entry's
// labels where it takes them. The inference's error, or the canned input's,
// is returned.
Result<void> validate_warmed_runner(const EngineInner& engine, const LoadedModelInner& runner,
                                    const LoadedModel& entry);

}  // namespace quorvel
