#include "quorvel/gpu/ort/handle.h"

#include "quorvel/gpu/ort/status.h"

namespace quorvel::ort {

void OrtRelease<char>::release(const OrtApi& api, char* text) {
  OrtAllocator* allocator = nullptr;
  // A release cannot report failure: without the default allocator the text leaks.
  if (auto found = check(api, api.GetAllocatorWithDefaultOptions(&allocator)); !found) {
    ignore_error(std::move(found));
    return;
  }
  ignore_error(check(api, api.AllocatorFree(allocator, text)));
}

}  // namespace quorvel::ort
