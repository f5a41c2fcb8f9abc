// The host JPEG/PNG decoder: encoded bytes whose format is recognised from the
// content, and files whose format is taken from the name (the first byte
// chooses which road).
#include <cstddef>
#include <cstdint>
#include <span>

#include "quorvel/core/image/image_decode.h"
#include "quorvel/core/preprocess/preprocess_decode.h"
#include "scratch_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  const auto decode_file_named = [bytes](const char* name) {
    static_cast<void>(
        quorvel::preprocess::decode_to_rgb(quorvel::fuzzing::scratch_file(name, bytes.data(), bytes.size())));
  };
  switch (data[0] % 3) {
    case 0: static_cast<void>(quorvel::image::decode(bytes)); break;
    case 1: decode_file_named("image.jpg"); break;
    default: decode_file_named("image.png"); break;
  }
  return 0;
}
