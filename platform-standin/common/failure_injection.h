// Failure injection for the stand-in libraries: an environment variable lists
// entry points that fail, each optionally with the error name to return:
//   QUORVEL_STANDIN_CUDA_FAIL="cuModuleLoadData:CUDA_ERROR_INVALID_PTX,cuStreamCreate"
// The variable is read on every call so tests can change it between calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorvel_standin {

// The failure requested for `entry_point` in `variable`: the error name after
// the colon, or an empty text when the entry is listed without one. Nothing
// when the entry point is not listed.
std::optional<std::string> injected_failure(const char* variable, std::string_view entry_point);

}  // namespace quorvel_standin
