// The process's ONNX Runtime: the library and its environment, created on
// first use (until a load succeeds) and never released (the environment is process-global inside ONNX
// Runtime, so there is exactly one). A child made by fork() once it is loaded
// uses the inherited one, and ends at exit without the runtime's teardown,
// which would wait for threads the child does not have.
#pragma once

#include <onnxruntime_c_api.h>

#include "quorvel/gpu/ort/handle.h"
#include "quorvel/gpu/ort/ort_library.h"
#include "quorvel/types/result.h"

namespace quorvel::models {

struct OrtRuntime {
  ort::OrtLibrary library;
  ort::OrtHandle<OrtEnv> environment;
};

// The runtime, loading it on the first call that finds none loaded. A
// failure to load (the library's or the environment's own error) is returned
// to that call, and the next call tries again. Thread-safe.
Result<const OrtRuntime*> ort_runtime();

}  // namespace quorvel::models
