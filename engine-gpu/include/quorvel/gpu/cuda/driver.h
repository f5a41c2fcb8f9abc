// The CUDA driver library, opened at run time as libcuda.so.1 with every entry
// point the engine uses resolved at load. Shared by reference: each context
// keeps the driver open for as long as it lives.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "quorvel/gpu/cuda/driver_types.h"
#include "quorvel/gpu/cuda/dynamic_library.h"
#include "quorvel/types/result.h"

namespace quorvel::cuda {

// Entry points by their exported names (the versioned "_v2" exports where the
// driver keeps an older ABI under the plain name).
struct DriverApi {
  CUresult (*cuInit)(unsigned int flags);
  CUresult (*cuGetErrorName)(CUresult error, const char** name);
  CUresult (*cuGetErrorString)(CUresult error, const char** description);
  CUresult (*cuDeviceGet)(CUdevice* device, int ordinal);
  CUresult (*cuDeviceGetName)(char* name, int length, CUdevice device);
  CUresult (*cuDeviceGetAttribute)(int* value, int attribute, CUdevice device);
  CUresult (*cuDevicePrimaryCtxRetain)(CUcontext* context, CUdevice device);
  CUresult (*cuDevicePrimaryCtxRelease_v2)(CUdevice device);
  CUresult (*cuCtxSetCurrent)(CUcontext context);
  CUresult (*cuStreamCreate)(CUstream* stream, unsigned int flags);
  CUresult (*cuStreamDestroy_v2)(CUstream stream);
  CUresult (*cuStreamSynchronize)(CUstream stream);
  CUresult (*cuEventCreate)(CUevent* event, unsigned int flags);
  CUresult (*cuEventRecord)(CUevent event, CUstream stream);
  CUresult (*cuEventSynchronize)(CUevent event);
  CUresult (*cuEventDestroy_v2)(CUevent event);
  CUresult (*cuMemAlloc_v2)(CUdeviceptr* pointer, std::size_t bytes);
  CUresult (*cuMemFree_v2)(CUdeviceptr pointer);
  CUresult (*cuMemsetD8Async)(CUdeviceptr destination, unsigned char value, std::size_t count, CUstream stream);
  CUresult (*cuMemcpyHtoDAsync_v2)(CUdeviceptr destination, const void* source, std::size_t bytes, CUstream stream);
  CUresult (*cuMemcpyDtoHAsync_v2)(void* destination, CUdeviceptr source, std::size_t bytes, CUstream stream);
  CUresult (*cuMemcpyDtoDAsync_v2)(CUdeviceptr destination, CUdeviceptr source, std::size_t bytes, CUstream stream);
  CUresult (*cuModuleLoadData)(CUmodule* module, const void* image);
  CUresult (*cuModuleUnload)(CUmodule module);
  CUresult (*cuModuleGetFunction)(CUfunction* function, CUmodule module, const char* name);
  CUresult (*cuLaunchKernel)(CUfunction function, unsigned int grid_x, unsigned int grid_y, unsigned int grid_z,
                             unsigned int block_x, unsigned int block_y, unsigned int block_z,
                             unsigned int shared_bytes, CUstream stream, void** parameters, void** extra);
};

class CudaDriver {
 public:
  // Opens libcuda.so.1, resolves every entry point and calls cuInit(0).
  // Errors ("ONNX Runtime error: {}"): the library or a symbol missing (see
  // DynamicLibrary), or "cuInit: <driver error>".
  static Result<std::shared_ptr<const CudaDriver>> load();

  const DriverApi& api() const { return api_; }

  // The driver's name and description of `error`, as "CUDA_ERROR_X (description)".
  std::string describe(CUresult error) const;

  // Success for CUDA_SUCCESS, else the error "<step>: <describe(error)>".
  Result<void> check(CUresult error, std::string_view step) const;

  CudaDriver(DynamicLibrary library, const DriverApi& api) : library_(std::move(library)), api_(api) {}

 private:
  DynamicLibrary library_;
  DriverApi api_;
};

}  // namespace quorvel::cuda
