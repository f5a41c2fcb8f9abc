/*
 * Creates the descriptions of host and CUDA memory that ONNX Runtime needs to place or wrap
 * tensors, each owned by a handle.
 */
#include "quorvel/gpu/ort/memory_info.h"

#include "quorvel/gpu/ort/status.h"

namespace quorvel::ort {

Result<MemoryInfo> MemoryInfo::host(const OrtLibrary& library) {
  const OrtApi& api = library.api();
  OrtMemoryInfo* info = nullptr;
  if (auto done = check(api, api.CreateCpuMemoryInfo(OrtDeviceAllocator, OrtMemTypeDefault, &info)); !done) {
    return std::move(done).error();
  }
  return MemoryInfo(OrtHandle<OrtMemoryInfo>(api, info));
}

// The ordinal selects the GPU, so it must be that of the context whose memory is described.
Result<MemoryInfo> MemoryInfo::cuda_device(const OrtLibrary& library, int device_ordinal) {
  const OrtApi& api = library.api();
  OrtMemoryInfo* info = nullptr;
  if (auto done =
          check(api, api.CreateMemoryInfo("Cuda", OrtDeviceAllocator, device_ordinal, OrtMemTypeDefault, &info));
      !done) {
    return std::move(done).error();
  }
  return MemoryInfo(OrtHandle<OrtMemoryInfo>(api, info));
}

}  // namespace quorvel::ort
