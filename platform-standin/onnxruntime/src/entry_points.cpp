// The two symbols the shim exports, as the real library names them.
#include <cpu_provider_factory.h>

#include <cstdio>
#include <cstdlib>

#include "real_runtime.h"

namespace {

using quorvel::standin::real_runtime;

const OrtApi* ORT_API_CALL get_api(uint32_t version) NO_EXCEPTION { return quorvel::standin::patched_api(version); }

const char* ORT_API_CALL get_version_string() NO_EXCEPTION {
  return real_runtime() == nullptr ? "" : real_runtime()->api_base->GetVersionString();
}

const OrtApiBase shim_api_base = {&get_api, &get_version_string};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const OrtApiBase* ORT_API_CALL OrtGetApiBase(void) NO_EXCEPTION {
  return &shim_api_base;
}

__attribute__((visibility("default"))) OrtStatus* ORT_API_CALL
OrtSessionOptionsAppendExecutionProvider_CPU(OrtSessionOptions* options, int use_arena) {
  // Session options only exist through a table of the real library, so it is open here.
  if (real_runtime() == nullptr) {
    std::fprintf(stderr, "onnxruntime stand-in: CPU provider appended without the real ONNX Runtime\n");
    std::abort();
  }
  return real_runtime()->append_cpu_provider(options, use_arena);
}

}  // extern "C"
