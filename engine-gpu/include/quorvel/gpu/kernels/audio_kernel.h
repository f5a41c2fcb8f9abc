// Handles of the GPU log-mel front-end's kernels. Each mel-spectrogram model
// compiles its own four at load; a handle holds one kernel function (which
// keeps its module alive), is immutable and may be used from any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "quorvel/gpu/cuda/module.h"

namespace quorvel::kernels {

enum class AudioKernelKind : std::uint8_t { WindowFrame, Power, PowerToDb, Transpose };

template <AudioKernelKind Kind>
class AudioKernel {
 public:
  // Compiles the kernel's own source with NVRTC (no options), loads the PTX
  // into `context` and looks up the entry point. Errors, of the "ONNX Runtime
  // error: {}" kind, with <label> one of window_frame, power_kernel,
  // power_to_db, transpose: "nvrtc compile <label>: {}", "load_module
  // <label>: {}", "load_function <label>: {}".
  static Result<AudioKernel> compile(const std::shared_ptr<const cuda::CudaContext>& context);

  const cuda::CudaFunction& function() const { return function_; }

 private:
  explicit AudioKernel(cuda::CudaFunction function) : function_(std::move(function)) {}

  cuda::CudaFunction function_;
};

extern template class AudioKernel<AudioKernelKind::WindowFrame>;
extern template class AudioKernel<AudioKernelKind::Power>;
extern template class AudioKernel<AudioKernelKind::PowerToDb>;
extern template class AudioKernel<AudioKernelKind::Transpose>;

using WindowFrameKernel = AudioKernel<AudioKernelKind::WindowFrame>;
using PowerKernel = AudioKernel<AudioKernelKind::Power>;
using PowerToDbKernel = AudioKernel<AudioKernelKind::PowerToDb>;
using TransposeKernel = AudioKernel<AudioKernelKind::Transpose>;

// The four kernels of one model, compiled in this order: window_frame,
// power_kernel, power_to_db, transpose. The first failure is returned.
struct AudioKernels {
  WindowFrameKernel window_frame;
  PowerKernel power;
  PowerToDbKernel power_to_db;
  TransposeKernel transpose;

  static Result<AudioKernels> compile(const std::shared_ptr<const cuda::CudaContext>& context);
};

}  // namespace quorvel::kernels
