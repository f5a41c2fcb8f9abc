// The CUDA context of one device: the device's primary context, retained for
// as long as the object lives. Shared by reference: streams, buffers, modules
// and every runner keep the context (and through it the driver) alive.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "quorvel/gpu/cuda/driver.h"

namespace quorvel::cuda {

struct ComputeCapability {
  int major;
  int minor;
  friend bool operator==(const ComputeCapability&, const ComputeCapability&) = default;
};

class CudaContext {
 public:
  // Loads the driver and retains the primary context of device `ordinal`, made
  // current on the calling thread. Every failure, the driver's loading
  // included, is "CUDA context creation (<ordinal>): <description>".
  static Result<std::shared_ptr<const CudaContext>> open(int ordinal);

  CudaContext(const CudaContext&) = delete;
  CudaContext& operator=(const CudaContext&) = delete;
  // Releases the primary context.
  ~CudaContext();

  int ordinal() const { return ordinal_; }
  const CudaDriver& driver() const { return *driver_; }
  CUcontext handle() const { return context_; }

  // Makes this context current on the calling thread (cuCtxSetCurrent).
  // Error: "<step>: <driver error>".
  Result<void> make_current(std::string_view step) const;

  // The device name (cuDeviceGetName). Error: "<step>: <driver error>".
  Result<std::string> device_name(std::string_view step) const;

  // The device's compute capability. Error: "<step>: <driver error>".
  Result<ComputeCapability> compute_capability(std::string_view step) const;

  CudaContext(std::shared_ptr<const CudaDriver> driver, CUdevice device, CUcontext context, int ordinal)
      : driver_(std::move(driver)), device_(device), context_(context), ordinal_(ordinal) {}

 private:
  std::shared_ptr<const CudaDriver> driver_;
  CUdevice device_;
  CUcontext context_;
  int ordinal_;
};

}  // namespace quorvel::cuda
