#include "quorvel/gpu/ort/status.h"

#include <string>
#include <string_view>

#include "quorvel/types/allocation.h"

namespace quorvel::ort {

namespace {

// ONNX Runtime reports memory that ran out by the text of the exception its
// allocation threw, or of its arena's refusal, inside a failure of any code.
bool ran_out_of_memory(std::string_view message) {
  for (const std::string_view memory_text : {"bad_alloc", "Failed to allocate"}) {
    if (message.find(memory_text) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

Result<void> check(const OrtApi& api, OrtStatus* status) {
  if (status == nullptr) return ok();
  std::string message = api.GetErrorMessage(status);
  api.ReleaseStatus(status);
  if (ran_out_of_memory(message)) return out_of_memory(std::nullopt, std::nullopt);
  return QuorvelEngineError::ort(std::move(message));
}

}  // namespace quorvel::ort
