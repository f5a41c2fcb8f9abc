// Where the memory behind a tensor lives.
#pragma once

#include <onnxruntime_c_api.h>

#include "quorvel/gpu/ort/handle.h"
#include "quorvel/gpu/ort/ort_library.h"
#include "quorvel/types/result.h"

namespace quorvel::ort {

class MemoryInfo {
 public:
  // Host memory: CreateCpuMemoryInfo(device allocator, default memory type).
  static Result<MemoryInfo> host(const OrtLibrary& library);
  // CUDA device memory: CreateMemoryInfo("Cuda", device allocator,
  // `device_ordinal`, default memory type).
  static Result<MemoryInfo> cuda_device(const OrtLibrary& library, int device_ordinal);

  const OrtMemoryInfo* get() const { return info_.get(); }

 private:
  explicit MemoryInfo(OrtHandle<OrtMemoryInfo> info) : info_(std::move(info)) {}

  OrtHandle<OrtMemoryInfo> info_;
};

}  // namespace quorvel::ort
