// The ONNX Runtime environment: process-global inside ONNX Runtime, created
// before any session options so that providers can be appended.
#pragma once

#include "quorvel/gpu/ort/handle.h"
#include "quorvel/gpu/ort/ort_library.h"
#include "quorvel/types/result.h"

namespace quorvel::ort {

// CreateEnv at warning level, with the runtime's telemetry off (telemetry.h).
// Error: ONNX Runtime's message.
Result<OrtHandle<OrtEnv>> create_environment(const OrtLibrary& library);

}  // namespace quorvel::ort
