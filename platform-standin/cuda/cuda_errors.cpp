/*
 * Maps result codes to texts and names back to codes through one constant table, and turns a
 * configured failure into the code an entry point returns. Both lookups scan the table in order,
 * so a code added there is known in either direction. injected_error builds on the name lookup to
 * translate the error named in the environment variable.
 */
#include "cuda_errors.h"

#include <array>
#include <utility>

#include "failure_injection.h"

namespace quorvel_standin {
namespace {

// The array size is written out and must grow with the rows. Names and descriptions must remain
// string literals, since the entry points pass their data() on as C strings.
constexpr std::array<std::pair<CUresult, ErrorText>, 16> kErrors{{
    {CUDA_SUCCESS, {"CUDA_SUCCESS", "no error"}},
    {CUDA_ERROR_INVALID_VALUE, {"CUDA_ERROR_INVALID_VALUE", "invalid argument"}},
    {CUDA_ERROR_OUT_OF_MEMORY, {"CUDA_ERROR_OUT_OF_MEMORY", "out of memory"}},
    {CUDA_ERROR_NOT_INITIALIZED, {"CUDA_ERROR_NOT_INITIALIZED", "initialization error"}},
    {CUDA_ERROR_NO_DEVICE, {"CUDA_ERROR_NO_DEVICE", "no CUDA-capable device is detected"}},
    {CUDA_ERROR_INVALID_DEVICE, {"CUDA_ERROR_INVALID_DEVICE", "invalid device ordinal"}},
    {CUDA_ERROR_INVALID_IMAGE, {"CUDA_ERROR_INVALID_IMAGE", "device kernel image is invalid"}},
    {CUDA_ERROR_INVALID_CONTEXT, {"CUDA_ERROR_INVALID_CONTEXT", "invalid device context"}},
    {CUDA_ERROR_INVALID_PTX, {"CUDA_ERROR_INVALID_PTX", "a PTX JIT compilation failed"}},
    {CUDA_ERROR_INVALID_HANDLE, {"CUDA_ERROR_INVALID_HANDLE", "invalid resource handle"}},
    {CUDA_ERROR_NOT_FOUND, {"CUDA_ERROR_NOT_FOUND", "named symbol not found"}},
    {CUDA_ERROR_ILLEGAL_ADDRESS, {"CUDA_ERROR_ILLEGAL_ADDRESS", "an illegal memory access was encountered"}},
    {CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES,
     {"CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES", "too many resources requested for launch"}},
    {CUDA_ERROR_LAUNCH_FAILED, {"CUDA_ERROR_LAUNCH_FAILED", "unspecified launch failure"}},
    {CUDA_ERROR_NOT_SUPPORTED, {"CUDA_ERROR_NOT_SUPPORTED", "operation not supported"}},
    {CUDA_ERROR_UNKNOWN, {"CUDA_ERROR_UNKNOWN", "unknown error"}},
}};

}  // namespace

std::optional<ErrorText> error_text(CUresult error) {
  for (const auto& [code, text] : kErrors) {
    if (code == error) return text;
  }
  return std::nullopt;
}

CUresult error_from_name(std::string_view name) {
  for (const auto& [code, text] : kErrors) {
    if (text.name == name) return code;
  }
  return CUDA_ERROR_UNKNOWN;
}

// An empty optional means no failure is configured and the call proceeds. A listed entry point
// without an error name arrives as an empty string, and a misspelt name also ends as
// CUDA_ERROR_UNKNOWN.
std::optional<CUresult> injected_error(std::string_view entry_point) {
  auto failure = injected_failure("QUORVEL_STANDIN_CUDA_FAIL", entry_point);
  if (!failure) return std::nullopt;
  return failure->empty() ? CUDA_ERROR_UNKNOWN : error_from_name(*failure);
}

}  // namespace quorvel_standin
