// The loaded nvJPEG library: its resolved entry points and its handle.
#pragma once

#include <optional>
#include <string>

#include "quorvel/nvjpeg/nvjpeg_api.h"
#include "quorvel/nvjpeg/nvjpeg_init_error.h"

namespace quorvel::nvjpeg_sys {

// The major version the engine requires.
inline constexpr std::uint32_t kRequiredNvjpegMajor = 12;

struct NvjpegLib {
  nvjpegCreateSimpleFn nvjpegCreateSimple;
  nvjpegJpegStateCreateFn nvjpegJpegStateCreate;
  nvjpegGetImageInfoFn nvjpegGetImageInfo;
  nvjpegDecodeFn nvjpegDecode;
  nvjpegJpegStateDestroyFn nvjpegJpegStateDestroy;
  nvjpegDestroyFn nvjpegDestroy;
  nvjpegGetPropertyFn nvjpegGetProperty;  // used only by the version check
  // The dlopen handle. Never closed: the process-wide cell keeps the library
  // for the rest of the process.
  void* library;

  // Asks `get_property` for the major version. Errors: LoadFailed (tried =
  // `opened_candidate`) when the query fails, VersionMismatch when the major
  // version is not 12 (a negative one reported as 0).
  static std::optional<NvjpegInitError> validate_major_version(nvjpegGetPropertyFn get_property,
                                                               const std::string& opened_candidate);
};

}  // namespace quorvel::nvjpeg_sys
