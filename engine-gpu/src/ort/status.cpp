#include "quorvel/gpu/ort/status.h"

#include <string>

namespace quorvel::ort {

Result<void> check(const OrtApi& api, OrtStatus* status) {
  if (status == nullptr) return ok();
  std::string message = api.GetErrorMessage(status);
  api.ReleaseStatus(status);
  return QuorvelEngineError::ort(std::move(message));
}

}  // namespace quorvel::ort
