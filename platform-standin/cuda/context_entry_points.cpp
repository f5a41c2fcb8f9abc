// Initialisation, error texts, the device and its primary context.
#include <algorithm>
#include <cstring>

#include "device.h"
#include "driver_state.h"

using namespace quorvel_standin;

namespace {

constexpr int kAttributeComputeCapabilityMajor = 75;
constexpr int kAttributeComputeCapabilityMinor = 76;

// Ordinal 0 is the one device; any other value, negative ones included, is refused.
CUresult check_device(int device) { return device == 0 ? CUDA_SUCCESS : CUDA_ERROR_INVALID_DEVICE; }

}  // namespace

extern "C" {

// Asks injected_error directly, since begin_call would refuse while the flag is still unset. An
// injected failure or non-zero flags return before mark_initialised, so a failed first call leaves
// begin_call reporting CUDA_ERROR_NOT_INITIALIZED.
CUresult cuInit(unsigned int flags) {
  if (auto injected = injected_error("cuInit")) return *injected;
  if (flags != 0) return CUDA_ERROR_INVALID_VALUE;
  mark_initialised();
  return CUDA_SUCCESS;
}

// Works before cuInit, so a caller can name the error of a failed initialisation. The pointer
// handed out stays valid after `text` is gone, because the view refers to a string literal in the
// error table, which also supplies the terminating zero.
CUresult cuGetErrorName(CUresult error, const char** name) {
  if (auto injected = injected_error("cuGetErrorName")) return *injected;
  const auto text = error_text(error);
  if (name == nullptr || !text) return CUDA_ERROR_INVALID_VALUE;
  *name = text->name.data();
  return CUDA_SUCCESS;
}

CUresult cuGetErrorString(CUresult error, const char** description) {
  if (auto injected = injected_error("cuGetErrorString")) return *injected;
  const auto text = error_text(error);
  if (description == nullptr || !text) return CUDA_ERROR_INVALID_VALUE;
  *description = text->description.data();
  return CUDA_SUCCESS;
}

// NVRTC opens the driver while it compiles and asks it for private tables by
// id; the stand-in has none, which NVRTC accepts.
CUresult cuGetExportTable(const void** table, const void* table_id) {
  // Cleared even though the call fails, so a caller that looks at the table instead of the status
  // finds null.
  if (table != nullptr) *table = nullptr;
  static_cast<void>(table_id);
  return CUDA_ERROR_INVALID_VALUE;
}

CUresult cuDeviceGet(int* device, int ordinal) {
  if (CUresult status = begin_call("cuDeviceGet"); status != CUDA_SUCCESS) return status;
  if (device == nullptr) return CUDA_ERROR_INVALID_VALUE;
  if (CUresult status = check_device(ordinal); status != CUDA_SUCCESS) return status;
  *device = ordinal;
  return CUDA_SUCCESS;
}

CUresult cuDeviceGetName(char* name, int length, int device) {
  if (CUresult status = begin_call("cuDeviceGetName"); status != CUDA_SUCCESS) return status;
  if (name == nullptr || length <= 0) return CUDA_ERROR_INVALID_VALUE;
  if (CUresult status = check_device(device); status != CUDA_SUCCESS) return status;
  // One byte is kept for the terminator: a length of 8 copies 7 characters and yields "Quorvel", a
  // length of 1 yields an empty string. The length check above keeps the cast from wrapping a
  // negative value to a huge size.
  const std::size_t copied = std::min(kDeviceName.size(), static_cast<std::size_t>(length) - 1);
  std::memcpy(name, kDeviceName.data(), copied);
  name[copied] = '\0';
  return CUDA_SUCCESS;
}

CUresult cuDeviceGetAttribute(int* value, int attribute, int device) {
  if (CUresult status = begin_call("cuDeviceGetAttribute"); status != CUDA_SUCCESS) return status;
  if (value == nullptr) return CUDA_ERROR_INVALID_VALUE;
  if (CUresult status = check_device(device); status != CUDA_SUCCESS) return status;
  if (attribute != kAttributeComputeCapabilityMajor && attribute != kAttributeComputeCapabilityMinor) {
    return CUDA_ERROR_INVALID_VALUE;
  }
  // Read from the environment on each call; a malformed setting surfaces here as an invalid value.
  // With the default 8.6, the major attribute gives 8 and the minor 6.
  const auto capability = compute_capability();
  if (!capability) return CUDA_ERROR_INVALID_VALUE;
  *value = attribute == kAttributeComputeCapabilityMajor ? capability->major : capability->minor;
  return CUDA_SUCCESS;
}

// Keeps no reference count: each retain returns the same context, and it does not become current
// until cuCtxSetCurrent is called.
CUresult cuDevicePrimaryCtxRetain(Context** context, int device) {
  if (CUresult status = begin_call("cuDevicePrimaryCtxRetain"); status != CUDA_SUCCESS) return status;
  if (context == nullptr) return CUDA_ERROR_INVALID_VALUE;
  if (CUresult status = check_device(device); status != CUDA_SUCCESS) return status;
  *context = primary_context();
  return CUDA_SUCCESS;
}

// Checks the ordinal and changes no state, so the context stays usable after a release.
CUresult cuDevicePrimaryCtxRelease_v2(int device) {
  if (CUresult status = begin_call("cuDevicePrimaryCtxRelease_v2"); status != CUDA_SUCCESS) return status;
  return check_device(device);
}

CUresult cuCtxSetCurrent(Context* context) {
  if (CUresult status = begin_call("cuCtxSetCurrent"); status != CUDA_SUCCESS) return status;
  // Compared by address and not dereferenced, so a stale pointer is refused. Null passes and
  // detaches the calling thread, after which begin_context_call fails on it.
  if (context != nullptr && context != primary_context()) return CUDA_ERROR_INVALID_CONTEXT;
  set_current_context(context);
  return CUDA_SUCCESS;
}

}  // extern "C"
