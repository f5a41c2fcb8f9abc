#include "quorvel/core/image/decode_limit.h"

#include <string>

namespace quorvel::image {

Result<void> check_decode_limit(std::uint32_t width, std::uint32_t height, std::uint64_t held_bytes) {
  if (held_bytes <= kDecodeAllocationLimit) return ok();
  return QuorvelEngineError::image_decode("memory limit exceeded: a " + std::to_string(width) + "x" +
                                          std::to_string(height) + " image needs " + std::to_string(held_bytes) +
                                          " bytes, the limit is " + std::to_string(kDecodeAllocationLimit));
}

}  // namespace quorvel::image
