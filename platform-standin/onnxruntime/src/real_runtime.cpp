#include "real_runtime.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "quorvel/lifetime/immortal.h"

namespace quorvel::standin {
namespace {

const char* real_library_path() {
  const char* override_path = std::getenv("QUORVEL_STANDIN_ONNXRUNTIME_PATH");
  if (override_path != nullptr && override_path[0] != '\0') return override_path;
  return QUORVEL_REAL_ONNXRUNTIME_PATH;
}

const void* object_base_of(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0) return nullptr;
  return info.dli_fbase;
}

using GetApiBaseFunction = const OrtApiBase*(ORT_API_CALL*)(void);
using AppendCpuFunction = decltype(RealRuntime::append_cpu_provider);

// Both libraries carry the soname libonnxruntime.so.1, yet opening the real one
// by absolute path loads it as a separate object. A path that names this shim
// would hand back our own entry point and recurse, so compare load bases.
std::optional<RealRuntime> open_real_runtime() {
  const char* path = real_library_path();
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "onnxruntime stand-in: cannot open the real ONNX Runtime: %s\n", dlerror());
    return std::nullopt;
  }
  auto get_api_base = reinterpret_cast<GetApiBaseFunction>(dlsym(library, "OrtGetApiBase"));
  auto append_cpu_provider =
      reinterpret_cast<AppendCpuFunction>(dlsym(library, "OrtSessionOptionsAppendExecutionProvider_CPU"));
  if (get_api_base == nullptr || append_cpu_provider == nullptr) {
    std::fprintf(stderr, "onnxruntime stand-in: %s lacks the ONNX Runtime entry points\n", path);
    return std::nullopt;
  }
  if (object_base_of(reinterpret_cast<const void*>(get_api_base)) ==
      object_base_of(reinterpret_cast<const void*>(&OrtGetApiBase))) {
    std::fprintf(stderr, "onnxruntime stand-in: %s is the stand-in itself, not the real ONNX Runtime\n", path);
    return std::nullopt;
  }
  return RealRuntime{get_api_base(), append_cpu_provider};
}

struct ApiTables {
  const OrtApi* real = nullptr;
  OrtApi patched{};
};

ApiTables tables;
std::once_flag tables_built;

}  // namespace

const RealRuntime* real_runtime() {
  // The shim's entry points carry no context, so the opened library is process
  // state. Only an opened one is kept: a library that could not be mapped
  // while memory ran short is opened by a later call.
  static quorvel::Immortal<std::optional<RealRuntime>> runtime;
  static std::atomic<const RealRuntime*> opened{nullptr};
  if (const RealRuntime* ready = opened.load(std::memory_order_acquire)) return ready;
  static quorvel::Immortal<std::mutex> opening;
  const std::lock_guard lock(*opening);
  if (!*runtime) {
    *runtime = open_real_runtime();
    if (*runtime) opened.store(&**runtime, std::memory_order_release);
  }
  return *runtime ? &**runtime : nullptr;
}

const OrtApi& real_api() { return *tables.real; }

const OrtApi* patched_api(std::uint32_t version) {
  const RealRuntime* runtime = real_runtime();
  if (runtime == nullptr) return nullptr;
  if (version > ORT_API_VERSION) {
    std::fprintf(stderr, "onnxruntime stand-in: API version %u is above the supported %u\n", version,
                 static_cast<unsigned>(ORT_API_VERSION));
    return nullptr;
  }
  // The real GetApi keeps its own bounds and messages.
  const OrtApi* real = runtime->api_base->GetApi(version);
  if (real == nullptr) return nullptr;
  std::call_once(tables_built, [real] {
    tables.real = real;
    tables.patched = *real;
    patch_provider_options(tables.patched);
    patch_memory_info(tables.patched);
    patch_session_creation(tables.patched);
  });
  return &tables.patched;
}

}  // namespace quorvel::standin
