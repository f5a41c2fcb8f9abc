// A detection's two stages, for the request paths that run them apart: the
// detect batch and the pipeline batch.
#pragma once

#include <cstddef>
#include <optional>

#include "decoded_request.h"
#include "quorvel/core/postprocess/detect_overrides.h"
#include "quorvel/gpu/engine/model_handle.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/result.h"
#include "quorvel/types/vision_results.h"

namespace quorvel::detect {

// The checks of detect, then the runner's first stage, with the engine's pool
// decoder `pool_decoder` lent to it when the pool has that entry.
Result<requests::DecodedRequest> decode_for_detect(const ModelHandle& handle, const ImageInput& image,
                                                   const DetectOverrides& overrides,
                                                   std::optional<std::size_t> pool_decoder);

// The runner's second stage; the first stage refused any other runner.
Result<DetectResult> detect_decoded(const requests::DecodedRequest& decoded, const DetectOverrides& overrides);

}  // namespace quorvel::detect
