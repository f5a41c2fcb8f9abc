/*
 * Makes a cuFFT plan that transforms total_frames rows of n_fft real samples in one call, and runs
 * it on device buffers. execute compares no lengths: the caller must supply n_fft floats and n_fft
 * / 2 + 1 complex values per frame.
 */
#include "quorvel/gpu/audio/batched_r2c_plan.h"

#include "quorvel/gpu/kernels/launch_limits.h"

namespace quorvel::audio {

Result<BatchedR2cPlan> BatchedR2cPlan::create(std::shared_ptr<const cuda::Cufft> cufft,
                                              std::shared_ptr<const cuda::CudaStream> stream, std::uint64_t n_fft,
                                              std::uint64_t total_frames) {
  if (total_frames == 0) return QuorvelEngineError::ort("BatchedR2cPlan::new: total_frames must be > 0");
  // cuFFT takes signed 32-bit sizes, so a larger value is refused here instead of being truncated.
  QUORVEL_TRY(const int size, kernels::narrow_to_i32(n_fft, "cuFFT n_fft"));
  QUORVEL_TRY(const int batch, kernels::narrow_to_i32(total_frames, "cuFFT total_frames"));
  QUORVEL_TRY(cuda::CufftPlan plan,
              cuda::CufftPlan::create_r2c(std::move(cufft), std::move(stream), size, batch, "cuFFT plan1d r2c"));
  return BatchedR2cPlan(std::move(plan), n_fft, total_frames);
}

Result<void> BatchedR2cPlan::execute(const cuda::DeviceBuffer& windowed, const cuda::DeviceBuffer& spectrum) const {
  return plan_.exec_r2c(windowed.device_pointer(), spectrum.device_pointer(), "cuFFT exec r2c");
}

}  // namespace quorvel::audio
