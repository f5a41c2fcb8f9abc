// cuFFT, opened at run time: batched 1-D real-to-complex plans bound to a
// stream. Each plan keeps the library open for as long as it lives.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "quorvel/gpu/cuda/stream.h"

namespace quorvel::cuda {

using cufftHandle = int;
using cufftResult = int;

struct CufftApi {
  cufftResult (*cufftPlan1d)(cufftHandle* plan, int size, int type, int batch);
  cufftResult (*cufftSetStream)(cufftHandle plan, CUstream stream);
  // Output elements are (re, im) pairs of floats.
  cufftResult (*cufftExecR2C)(cufftHandle plan, float* input, float* output);
  cufftResult (*cufftDestroy)(cufftHandle plan);
};

class Cufft {
 public:
  // Opens libcufft.so.12, else libcufft.so.11, with every entry point
  // resolved. Error: see DynamicLibrary.
  static Result<std::shared_ptr<const Cufft>> load();

  const CufftApi& api() const { return api_; }

  // Success for CUFFT_SUCCESS, else "<step>: <status name>" (cuFFT has no
  // description texts of its own).
  Result<void> check(cufftResult result, std::string_view step) const;

  Cufft(DynamicLibrary library, const CufftApi& api) : library_(std::move(library)), api_(api) {}

 private:
  DynamicLibrary library_;
  CufftApi api_;
};

class CufftPlan {
 public:
  // A plan of `batch` forward real-to-complex transforms of `size` points each
  // (each yielding size / 2 + 1 unnormalised bins), made with the stream's
  // context current and bound to the stream, which the plan keeps alive
  // until it is destroyed. Error: "<step>: <status name>" or, for the
  // context, "<step>: <driver error>".
  static Result<CufftPlan> create_r2c(std::shared_ptr<const Cufft> cufft, std::shared_ptr<const CudaStream> stream,
                                      int size, int batch, std::string_view step);

  CufftPlan(CufftPlan&& other) noexcept;
  CufftPlan& operator=(CufftPlan&& other) noexcept;
  CufftPlan(const CufftPlan&) = delete;
  CufftPlan& operator=(const CufftPlan&) = delete;
  ~CufftPlan();

  // Queues the transforms of `input` (batch x size floats) into `output`
  // (batch x (size / 2 + 1) pairs) on the plan's stream. Error: "<step>: <status name>".
  Result<void> exec_r2c(CUdeviceptr input, CUdeviceptr output, std::string_view step) const;

 private:
  CufftPlan(std::shared_ptr<const Cufft> cufft, std::shared_ptr<const CudaStream> stream, cufftHandle plan)
      : cufft_(std::move(cufft)), stream_(std::move(stream)), plan_(plan) {}
  void destroy() noexcept;

  std::shared_ptr<const Cufft> cufft_;
  std::shared_ptr<const CudaStream> stream_;
  cufftHandle plan_;
  bool owned_ = true;
};

}  // namespace quorvel::cuda
