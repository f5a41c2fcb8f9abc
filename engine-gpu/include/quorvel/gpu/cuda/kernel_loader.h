// Builds a kernel function from CUDA C source the engine carries: compile with
// NVRTC (no options; once per source and process), load the PTX as a module,
// look up the entry point.
#pragma once

#include <memory>
#include <string_view>

#include "quorvel/gpu/cuda/module.h"

namespace quorvel::cuda {

struct KernelSource {
  std::string_view label;  // names the kernel in messages ("letterbox")
  std::string_view entry;  // the extern "C" entry point ("letterbox_kernel")
  std::string_view text;   // the CUDA C source
};

// Errors ("ONNX Runtime error: {}"): "nvrtc compile <label>: <description>",
// "load_module <label>: <driver error>", "load_function <label>: <driver error>".
Result<CudaFunction> load_kernel(const std::shared_ptr<const CudaContext>& context, const KernelSource& source);

}  // namespace quorvel::cuda
