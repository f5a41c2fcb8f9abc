// ONNX Runtime opened at run time as libonnxruntime.so.1 (never linked), with
// its C API table at level 24. The engine owns one for the life of the process:
// the ONNX Runtime environment inside it is process-global.
#pragma once

#include <onnxruntime_c_api.h>

#include "quorvel/gpu/cuda/dynamic_library.h"
#include "quorvel/types/result.h"

namespace quorvel::ort {

// The C API level the engine is built against; only entry points present at
// this level are used.
inline constexpr uint32_t kOrtApiLevel = 24;

class OrtLibrary {
 public:
  // Opens libonnxruntime.so.1 and asks OrtGetApiBase()->GetApi(24).
  // Errors ("ONNX Runtime error: {}"): the library cannot be opened or lacks an
  // entry point (texts of DynamicLibrary), or "ONNX Runtime <version> does not
  // provide C API level 24".
  static Result<OrtLibrary> load();

  const OrtApi& api() const { return *api_; }

  // OrtSessionOptionsAppendExecutionProvider_CPU, which lives outside the table.
  using AppendCpuProvider = OrtStatus*(ORT_API_CALL*)(OrtSessionOptions* options, int use_arena);
  AppendCpuProvider append_cpu_provider() const { return append_cpu_provider_; }

 private:
  OrtLibrary(cuda::DynamicLibrary library, const OrtApi* api, AppendCpuProvider append_cpu_provider)
      : library_(std::move(library)), api_(api), append_cpu_provider_(append_cpu_provider) {}

  cuda::DynamicLibrary library_;
  const OrtApi* api_;
  AppendCpuProvider append_cpu_provider_;
};

}  // namespace quorvel::ort
