/*
 * Asks an opened library for its own major version and compares it with the required one; an empty
 * optional means it matches.
 */
#include "quorvel/nvjpeg/nvjpeg_lib.h"

namespace quorvel::nvjpeg_sys {

std::optional<NvjpegInitError> NvjpegLib::validate_major_version(nvjpegGetPropertyFn get_property,
                                                                 const std::string& opened_candidate) {
  int major = 0;
  const nvjpegStatus_t status = get_property(MAJOR_VERSION, &major);
  if (status != NVJPEG_STATUS_SUCCESS) {
    return NvjpegInitError(NvjpegInitError::LoadFailed{
        "nvjpegGetProperty(MAJOR_VERSION) returned status " + std::to_string(static_cast<std::uint32_t>(status)),
        {opened_candidate}});
  }
  // Clamped before the cast, since -1 would otherwise be reported as 4294967295; 0 still differs
  // from 12 and is refused.
  const std::uint32_t found = major < 0 ? 0 : static_cast<std::uint32_t>(major);
  if (found != kRequiredNvjpegMajor) {
    return NvjpegInitError(NvjpegInitError::VersionMismatch{found, kRequiredNvjpegMajor});
  }
  return std::nullopt;
}

}  // namespace quorvel::nvjpeg_sys
