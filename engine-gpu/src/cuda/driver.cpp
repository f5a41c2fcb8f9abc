/*
 * Loads the CUDA driver library at run time, so the program needs no link-time dependency on it,
 * and turns driver statuses into results. Loading opens the library, binds the function table, has
 * engine threads claim the library's thread-local storage and then initialises the driver. The
 * resulting object is shared by contexts and, through them, by streams, events and buffers, which
 * call through its table and pass statuses to its check.
 */
#include "quorvel/gpu/cuda/driver.h"

#include "quorvel/cores/thread_local_blocks.h"
#include "quorvel/gpu/cuda/step_error.h"
#include "quorvel/types/allocation.h"

namespace quorvel::cuda {
namespace {

// Names ending in _v2 are the symbols the library really exports; CUDA's own header maps the plain
// names to them, which a lookup by string does not get. One missing symbol fails the whole load.
Result<void> bind_driver_api(const DynamicLibrary& library, DriverApi& api) {
  SymbolBinder binder(library);
  binder.bind("cuInit", api.cuInit);
  binder.bind("cuGetErrorName", api.cuGetErrorName);
  binder.bind("cuGetErrorString", api.cuGetErrorString);
  binder.bind("cuDeviceGet", api.cuDeviceGet);
  binder.bind("cuDeviceGetName", api.cuDeviceGetName);
  binder.bind("cuDeviceGetAttribute", api.cuDeviceGetAttribute);
  binder.bind("cuDevicePrimaryCtxRetain", api.cuDevicePrimaryCtxRetain);
  binder.bind("cuDevicePrimaryCtxRelease_v2", api.cuDevicePrimaryCtxRelease_v2);
  binder.bind("cuCtxSetCurrent", api.cuCtxSetCurrent);
  binder.bind("cuStreamCreate", api.cuStreamCreate);
  binder.bind("cuStreamDestroy_v2", api.cuStreamDestroy_v2);
  binder.bind("cuStreamSynchronize", api.cuStreamSynchronize);
  binder.bind("cuEventCreate", api.cuEventCreate);
  binder.bind("cuEventRecord", api.cuEventRecord);
  binder.bind("cuEventSynchronize", api.cuEventSynchronize);
  binder.bind("cuEventDestroy_v2", api.cuEventDestroy_v2);
  binder.bind("cuMemAlloc_v2", api.cuMemAlloc_v2);
  binder.bind("cuMemFree_v2", api.cuMemFree_v2);
  binder.bind("cuMemsetD8Async", api.cuMemsetD8Async);
  binder.bind("cuMemcpyHtoDAsync_v2", api.cuMemcpyHtoDAsync_v2);
  binder.bind("cuMemcpyDtoHAsync_v2", api.cuMemcpyDtoHAsync_v2);
  binder.bind("cuMemcpyDtoDAsync_v2", api.cuMemcpyDtoDAsync_v2);
  binder.bind("cuModuleLoadData", api.cuModuleLoadData);
  binder.bind("cuModuleUnload", api.cuModuleUnload);
  binder.bind("cuModuleGetFunction", api.cuModuleGetFunction);
  binder.bind("cuLaunchKernel", api.cuLaunchKernel);
  return std::move(binder).finish();
}

}  // namespace

Result<std::shared_ptr<const CudaDriver>> CudaDriver::load() {
  // libcuda.so.1 is the name the driver package installs on every Linux system;
  // the unversioned name exists only with development packages.
  QUORVEL_TRY(auto library, DynamicLibrary::open({"libcuda.so.1"}));
  DriverApi api{};
  if (auto bound = bind_driver_api(library, api); !bound) return std::move(bound).error();
  // The driver stays loaded for the process once opened, so every engine
  // thread claims its thread-local storage (the current context) up front.
  cores::claim_in_every_thread(reinterpret_cast<const void*>(api.cuInit));
  // The driver object is built before cuInit is called so that its check can describe a failure;
  // on error the object is dropped again.
  auto driver = std::make_shared<const CudaDriver>(std::move(library), api);
  // cuInit must come before other driver work, such as looking up a device. Its flags argument has
  // to be 0.
  if (auto initialised = driver->check(driver->api().cuInit(0), "cuInit"); !initialised) {
    return std::move(initialised).error();
  }
  return driver;
}

// Falls back step by step: name and description as "NAME (description)", the name alone if there
// is no description, or the bare number if the driver does not know the code. Both texts belong to
// the driver and are copied into the returned string.
std::string CudaDriver::describe(CUresult error) const {
  const char* name = nullptr;
  const char* description = nullptr;
  if (api_.cuGetErrorName(error, &name) != kCudaSuccess || name == nullptr) {
    return "unrecognized CUDA error code " + std::to_string(error);
  }
  if (api_.cuGetErrorString(error, &description) != kCudaSuccess || description == nullptr) return name;
  return std::string(name) + " (" + description + ")";
}

// Running out of memory gets its own kind of error, without the step text, so callers can tell it
// from a failed step. A caller that knows the size asked for, as DeviceBuffer::alloc does, tests
// for that code before coming here.
Result<void> CudaDriver::check(CUresult error, std::string_view step) const {
  if (error == kCudaSuccess) return ok();
  // Device memory that runs out reads as host memory does; the driver does not say how much.
  if (error == kCudaErrorOutOfMemory) return out_of_memory(std::nullopt, std::nullopt);
  return step_error(step, describe(error));
}

}  // namespace quorvel::cuda
