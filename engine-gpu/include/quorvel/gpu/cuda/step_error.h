// Error texts of the GPU platform layer: every failure names the step that
// failed, then the library's own description ("<step>: <description>").
#pragma once

#include <string_view>

#include "quorvel/types/error.h"

namespace quorvel::cuda {

// The "ONNX Runtime error: {}" kind with the text "<step>: <description>".
QuorvelEngineError step_error(std::string_view step, std::string_view description);

// Puts `step` in front of the text of `inner`, an error of the same kind made
// by this layer; an out-of-memory error (is_out_of_memory) is returned as it
// is, as every such error reads alike. Precondition: `inner` is of the "ONNX
// Runtime error: {}" kind or out of memory.
QuorvelEngineError with_step(std::string_view step, const QuorvelEngineError& inner);

}  // namespace quorvel::cuda
