// Opens libonnxruntime.so.1 as the engine does and says whether GetApi handed
// out a table, so that tests can watch the shim's one-time opening of the real
// library in a fresh process with its own environment.
#include <dlfcn.h>
#include <onnxruntime_c_api.h>

#include <cstdio>

int main() {
  void* library = dlopen("libonnxruntime.so.1", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::printf("%s\n", dlerror());
    return 1;
  }
  auto get_api_base = reinterpret_cast<const OrtApiBase* (*)()>(dlsym(library, "OrtGetApiBase"));
  std::fflush(stdout);
  const OrtApi* api = get_api_base()->GetApi(ORT_API_VERSION);
  std::fflush(stderr);
  std::printf("%s\n", api == nullptr ? "no API table" : "API table");
  return 0;
}
