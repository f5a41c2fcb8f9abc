// Stand-in device memory is host memory, so memory information named "Cuda"
// describes CPU memory. Without this, BindInput and CreateAllocator refuse
// such memory while a plain Run happens to work and hides the fault.
#include <cstring>

#include "real_runtime.h"

namespace quorvel::standin {
namespace {

OrtStatus* ORT_API_CALL create_memory_info(const char* name, OrtAllocatorType type, int id, OrtMemType mem_type,
                                           OrtMemoryInfo** out) noexcept {
  if (name != nullptr && std::strcmp(name, "Cuda") == 0) return real_api().CreateCpuMemoryInfo(type, mem_type, out);
  return real_api().CreateMemoryInfo(name, type, id, mem_type, out);
}

}  // namespace

void patch_memory_info(OrtApi& api) { api.CreateMemoryInfo = &create_memory_info; }

}  // namespace quorvel::standin
