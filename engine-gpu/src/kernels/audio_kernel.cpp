/*
 * Turns each audio kernel kind into a loaded CUDA function. kernel_source maps a kind to the names
 * and source handed to load_kernel, AudioKernel's compile wraps the function that comes back, and
 * AudioKernels::compile does this for the four kinds in turn, giving either the full set or the
 * first error.
 */
#include "quorvel/gpu/kernels/audio_kernel.h"

#include "quorvel/gpu/cuda/kernel_loader.h"
#include "quorvel/gpu/kernels/audio_power_source.h"
#include "quorvel/gpu/kernels/audio_power_to_db_source.h"
#include "quorvel/gpu/kernels/audio_transpose_source.h"
#include "quorvel/gpu/kernels/audio_window_frame_source.h"

namespace quorvel::kernels {
namespace {

constexpr cuda::KernelSource kernel_source(AudioKernelKind kind) {
  switch (kind) {
    case AudioKernelKind::WindowFrame: return {"window_frame", "window_frame_kernel", audio_window_frame_source};
    case AudioKernelKind::Power: return {"power_kernel", "power_kernel", audio_power_source};
    case AudioKernelKind::PowerToDb: return {"power_to_db", "power_to_db_kernel", audio_power_to_db_source};
    case AudioKernelKind::Transpose: return {"transpose", "transpose_per_segment_kernel", audio_transpose_source};
  }
  // Reached only for a value outside the four cases; a new kind needs its own case above.
  return {};
}

}  // namespace

template <AudioKernelKind Kind>
Result<AudioKernel<Kind>> AudioKernel<Kind>::compile(const std::shared_ptr<const cuda::CudaContext>& context) {
  QUORVEL_TRY(cuda::CudaFunction function, cuda::load_kernel(context, kernel_source(Kind)));
  return AudioKernel(std::move(function));
}

// The body of compile is defined in this source file, so each kind must be instantiated here for
// other files to link against it.
template class AudioKernel<AudioKernelKind::WindowFrame>;
template class AudioKernel<AudioKernelKind::Power>;
template class AudioKernel<AudioKernelKind::PowerToDb>;
template class AudioKernel<AudioKernelKind::Transpose>;

Result<AudioKernels> AudioKernels::compile(const std::shared_ptr<const cuda::CudaContext>& context) {
  QUORVEL_TRY(WindowFrameKernel window_frame, WindowFrameKernel::compile(context));
  QUORVEL_TRY(PowerKernel power, PowerKernel::compile(context));
  QUORVEL_TRY(PowerToDbKernel power_to_db, PowerToDbKernel::compile(context));
  QUORVEL_TRY(TransposeKernel transpose, TransposeKernel::compile(context));
  // Filled by position, so this order must match the order of the members.
  return AudioKernels{std::move(window_frame), std::move(power), std::move(power_to_db), std::move(transpose)};
}

}  // namespace quorvel::kernels
