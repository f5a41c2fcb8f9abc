/*
 * Turns the reason for a failed load into the text shown to the user. display() visits the
 * variant, and overload resolution picks the message() for the alternative held, so a new
 * alternative needs an overload here or the visit does not compile.
 */
#include "quorvel/nvjpeg/nvjpeg_init_error.h"

namespace quorvel::nvjpeg_sys {
namespace {

std::string message(const NvjpegInitError::LoadFailed& failure) {
  return "libnvjpeg.so.12 could not be loaded: " + failure.detail +
         ". The quorvel-engine-gpu wheel requires the CUDA 12 nvjpeg runtime. Install one of: (a) pip install "
         "nvidia-nvjpeg-cu12, (b) apt install libnvjpeg-12-6 (Debian/Ubuntu), (c) use the CPU wheel: pip install "
         "quorvel-engine. Override the search path with "
         "QUORVEL_ENGINE_NVJPEG_LIBRARY_PATH=/abs/path/libnvjpeg.so.12.";
}

std::string message(const NvjpegInitError::VersionMismatch& mismatch) {
  // With found 11 and required 12 the text names CUDA 12 twice and ends with the package
  // nvidia-nvjpeg-cu12.
  const std::string required = std::to_string(mismatch.required);
  return "libnvjpeg major version " + std::to_string(mismatch.found) + " found; quorvel-engine-gpu requires CUDA " +
         required + ". Install the CUDA " + required + " toolkit (or nvidia-nvjpeg-cu" + required + " on Linux).";
}

std::string message(const NvjpegInitError::MissingSymbol& missing) {
  return "libnvjpeg loaded but missing symbol '" + missing.symbol +
         "'; CUDA installation appears corrupt or pre-CUDA-12.0.";
}

}  // namespace

std::string NvjpegInitError::display() const {
  return std::visit([](const auto& reason) { return message(reason); }, reason_);
}

}  // namespace quorvel::nvjpeg_sys
