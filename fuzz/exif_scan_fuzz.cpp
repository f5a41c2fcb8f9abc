// The Exif orientation scan over arbitrary JPEG bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "quorvel/gpu/decode/exif_orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static_cast<void>(quorvel::decode::exif_orientation(std::span(data, size)));
  return 0;
}
