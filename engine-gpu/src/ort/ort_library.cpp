/*
 * Opens the ONNX Runtime shared library, binds two entry points and fetches the C API table for
 * the level this code was built with.
 */
#include "quorvel/gpu/ort/ort_library.h"

#include <string>

namespace quorvel::ort {

Result<OrtLibrary> OrtLibrary::load() {
  QUORVEL_TRY(cuda::DynamicLibrary library, cuda::DynamicLibrary::open({"libonnxruntime.so.1"}));
  const OrtApiBase* (*get_api_base)() = nullptr;
  AppendCpuProvider append_cpu_provider = nullptr;
  cuda::SymbolBinder binder(library);
  binder.bind("OrtGetApiBase", get_api_base);
  binder.bind("OrtSessionOptionsAppendExecutionProvider_CPU", append_cpu_provider);
  if (auto bound = std::move(binder).finish(); !bound) return std::move(bound).error();

  const OrtApiBase* base = get_api_base();
  const OrtApi* api = base->GetApi(kOrtApiLevel);
  // A runtime older than the requested level returns null, so the message names its version.
  if (api == nullptr) {
    return QuorvelEngineError::ort("ONNX Runtime " + std::string(base->GetVersionString()) +
                                   " does not provide C API level " + std::to_string(kOrtApiLevel));
  }
  // The library moves along because the pointers are valid only while it stays loaded.
  return OrtLibrary(std::move(library), api, append_cpu_provider);
}

}  // namespace quorvel::ort
