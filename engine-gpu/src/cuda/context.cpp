/*
 * Opens a GPU by ordinal and holds a reference to its primary context, which is shared with other
 * code in the process that retains it. Opening loads the driver, looks up the device, retains the
 * context and makes it current on the calling thread; destruction gives the reference back. The
 * queries read properties of the device itself.
 */
#include "quorvel/gpu/cuda/context.h"

#include <array>

#include "quorvel/gpu/cuda/step_error.h"

namespace quorvel::cuda {

Result<std::shared_ptr<const CudaContext>> CudaContext::open(int ordinal) {
  const std::string step = "CUDA context creation (" + std::to_string(ordinal) + ")";
  auto driver = CudaDriver::load();
  if (!driver) return with_step(step, driver.error());
  const DriverApi& api = (*driver)->api();
  CUdevice device = 0;
  if (auto found = (*driver)->check(api.cuDeviceGet(&device, ordinal), step); !found) {
    return std::move(found).error();
  }
  CUcontext context = nullptr;
  if (auto retained = (*driver)->check(api.cuDevicePrimaryCtxRetain(&context, device), step); !retained) {
    return std::move(retained).error();
  }
  // The object takes over the retained reference before the next step can fail, so its destructor
  // releases the context if make_current does.
  auto cuda_context = std::make_shared<const CudaContext>(std::move(*driver), device, context, ordinal);
  // Retaining a primary context does not make it current, so that is done here.
  if (auto current = cuda_context->make_current(step); !current) return std::move(current).error();
  return cuda_context;
}

CudaContext::~CudaContext() {
  // Nothing can be done about a failed release while the context goes away.
  driver_->api().cuDevicePrimaryCtxRelease_v2(device_);
}

// The current context is a setting of each thread, so a thread that did not open the context calls
// this before work that needs it.
Result<void> CudaContext::make_current(std::string_view step) const {
  return driver_->check(driver_->api().cuCtxSetCurrent(context_), step);
}

Result<std::string> CudaContext::device_name(std::string_view step) const {
  std::array<char, 256> name{};
  if (auto read = driver_->check(driver_->api().cuDeviceGetName(name.data(), name.size(), device_), step); !read) {
    return std::move(read).error();
  }
  // Ends the text even if the driver filled all 256 bytes.
  name.back() = '\0';
  return std::string(name.data());
}

Result<ComputeCapability> CudaContext::compute_capability(std::string_view step) const {
  ComputeCapability capability{};
  const DriverApi& api = driver_->api();
  if (auto major =
          driver_->check(api.cuDeviceGetAttribute(&capability.major, kAttributeComputeCapabilityMajor, device_), step);
      !major) {
    return std::move(major).error();
  }
  if (auto minor =
          driver_->check(api.cuDeviceGetAttribute(&capability.minor, kAttributeComputeCapabilityMinor, device_), step);
      !minor) {
    return std::move(minor).error();
  }
  return capability;
}

}  // namespace quorvel::cuda
