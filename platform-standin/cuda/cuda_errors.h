// The driver's result codes that the stand-in returns, with the driver's
// names and descriptions.
#pragma once

#include <optional>
#include <string_view>

namespace quorvel_standin {

using CUresult = int;

enum : CUresult {
  CUDA_SUCCESS = 0,
  CUDA_ERROR_INVALID_VALUE = 1,
  CUDA_ERROR_OUT_OF_MEMORY = 2,
  CUDA_ERROR_NOT_INITIALIZED = 3,
  CUDA_ERROR_NO_DEVICE = 100,
  CUDA_ERROR_INVALID_DEVICE = 101,
  CUDA_ERROR_INVALID_IMAGE = 200,
  CUDA_ERROR_INVALID_CONTEXT = 201,
  CUDA_ERROR_INVALID_PTX = 218,
  CUDA_ERROR_INVALID_HANDLE = 400,
  CUDA_ERROR_NOT_FOUND = 500,
  CUDA_ERROR_ILLEGAL_ADDRESS = 700,
  CUDA_ERROR_LAUNCH_OUT_OF_RESOURCES = 701,
  CUDA_ERROR_LAUNCH_FAILED = 719,
  CUDA_ERROR_NOT_SUPPORTED = 801,
  CUDA_ERROR_UNKNOWN = 999,
};

struct ErrorText {
  std::string_view name;
  std::string_view description;
};

std::optional<ErrorText> error_text(CUresult error);

// The code of a driver error name; unknown names give CUDA_ERROR_UNKNOWN.
CUresult error_from_name(std::string_view name);

// The result an entry point returns when QUORVEL_STANDIN_CUDA_FAIL lists it
// (CUDA_ERROR_UNKNOWN when no error name is given).
std::optional<CUresult> injected_error(std::string_view entry_point);

}  // namespace quorvel_standin
