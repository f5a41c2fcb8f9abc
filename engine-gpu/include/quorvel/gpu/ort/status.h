// The one door from an OrtStatus* to a Result.
#pragma once

#include <onnxruntime_c_api.h>

#include "quorvel/types/result.h"

namespace quorvel::ort {

// Success for a null status; otherwise copies the status's message, releases
// the status and returns the "ONNX Runtime error: {}" kind with ONNX Runtime's
// own message, or, when the message says an allocation failed, the
// out-of-memory error of out_of_memory(). Callers that must name their step
// wrap it (cuda::with_step), which leaves an out-of-memory error as it is.
Result<void> check(const OrtApi& api, OrtStatus* status);

}  // namespace quorvel::ort
