// A module of compiled kernels loaded into a context (unloaded when dropped)
// and the kernel functions looked up in it, each keeping its module alive.
#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "quorvel/gpu/cuda/stream.h"

namespace quorvel::cuda {

struct Dim3 {
  unsigned int x = 1;
  unsigned int y = 1;
  unsigned int z = 1;
};

// Grid and block of one launch; kernels of the engine use no dynamic shared memory.
struct LaunchShape {
  Dim3 grid;
  Dim3 block;
};

class CudaModule {
 public:
  // Loads PTX text (cuModuleLoadData) into the context, made current first.
  // Error: "<step>: <driver error>".
  static Result<std::shared_ptr<const CudaModule>> load_ptx(std::shared_ptr<const CudaContext> context,
                                                            const std::string& ptx, std::string_view step);

  CudaModule(const CudaModule&) = delete;
  CudaModule& operator=(const CudaModule&) = delete;
  ~CudaModule();

  const std::shared_ptr<const CudaContext>& context() const { return context_; }
  CUmodule handle() const { return module_; }

  CudaModule(std::shared_ptr<const CudaContext> context, CUmodule module)
      : context_(std::move(context)), module_(module) {}

 private:
  std::shared_ptr<const CudaContext> context_;
  CUmodule module_;
};

class CudaFunction {
 public:
  // The kernel `entry` of `module`. Error: "<step>: <driver error>".
  static Result<CudaFunction> lookup(std::shared_ptr<const CudaModule> module, const std::string& entry,
                                     std::string_view step);

  // Makes the stream's context current on the calling thread and queues the
  // kernel on the stream; `parameters` holds the address of each argument in
  // the kernel's parameter order. Error: "<step>: <driver error>".
  Result<void> launch(const CudaStream& stream, const LaunchShape& shape, std::span<void*> parameters,
                      std::string_view step) const;

  // The same with the arguments themselves (device pointers as CUdeviceptr).
  template <class... Args>
  Result<void> launch_with(const CudaStream& stream, const LaunchShape& shape, std::string_view step,
                           const Args&... arguments) const {
    std::array<void*, sizeof...(Args)> parameters{const_cast<void*>(static_cast<const void*>(&arguments))...};
    return launch(stream, shape, parameters, step);
  }

 private:
  CudaFunction(std::shared_ptr<const CudaModule> module, CUfunction function)
      : module_(std::move(module)), function_(function) {}

  std::shared_ptr<const CudaModule> module_;
  CUfunction function_;
};

}  // namespace quorvel::cuda
