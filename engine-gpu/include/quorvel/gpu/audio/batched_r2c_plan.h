// One cuFFT plan that transforms every frame of a request at once: total_frames
// forward real-to-complex transforms of n_fft points, bound to the model's
// stream. Shared between a model's plan cache and the requests using it.
#pragma once

#include <cstdint>
#include <memory>

#include "quorvel/gpu/cuda/cufft.h"
#include "quorvel/gpu/cuda/device_buffer.h"

namespace quorvel::audio {

class BatchedR2cPlan {
 public:
  // Checks in order, then plans with the stream's context current (the plan
  // sizes its own work area). Errors ("ONNX Runtime error: {}"):
  // "BatchedR2cPlan::new: total_frames must be > 0", "cuFFT n_fft {} >
  // i32::MAX: {}", "cuFFT total_frames {} > i32::MAX: {}", "cuFFT plan1d r2c:
  // <status name or driver error>". A failure leaves nothing behind.
  static Result<BatchedR2cPlan> create(std::shared_ptr<const cuda::Cufft> cufft,
                                       std::shared_ptr<const cuda::CudaStream> stream, std::uint64_t n_fft,
                                       std::uint64_t total_frames);

  // Queues the transforms of total_frames × n_fft floats of `windowed` into
  // total_frames × (n_fft / 2 + 1) unnormalised (re, im) pairs of `spectrum`.
  // Precondition: both buffers hold at least that much. Error ("ONNX Runtime
  // error: {}"): "cuFFT exec r2c: <status name>".
  Result<void> execute(const cuda::DeviceBuffer& windowed, const cuda::DeviceBuffer& spectrum) const;

  std::uint64_t n_fft() const { return n_fft_; }
  std::uint64_t total_frames() const { return total_frames_; }

 private:
  BatchedR2cPlan(cuda::CufftPlan plan, std::uint64_t n_fft, std::uint64_t total_frames)
      : plan_(std::move(plan)), n_fft_(n_fft), total_frames_(total_frames) {}

  cuda::CufftPlan plan_;
  std::uint64_t n_fft_;
  std::uint64_t total_frames_;
};

}  // namespace quorvel::audio
