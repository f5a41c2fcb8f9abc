// Raw pixel buffers: a 9-byte header (width and height as 16-bit, stride as
// 32-bit little-endian, the pixel format) and the pixel data.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "quorvel/core/preprocess/preprocess_decode.h"

namespace {

std::uint32_t little_endian(const std::uint8_t* bytes, int count) {
  std::uint32_t value = 0;
  for (int index = count - 1; index >= 0; --index) value = value << 8 | bytes[index];
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHeaderBytes = 9;
  if (size < kHeaderBytes) return 0;
  constexpr quorvel::PixelFormat kFormats[] = {quorvel::PixelFormat::Rgb, quorvel::PixelFormat::Rgba,
                                               quorvel::PixelFormat::Bgra, quorvel::PixelFormat::Bgr};
  quorvel::RawImage raw{
      .data = std::vector<std::uint8_t>(data + kHeaderBytes, data + size),
      .width = little_endian(data, 2),
      .height = little_endian(data + 2, 2),
      .stride = little_endian(data + 4, 4),
      .format = kFormats[data[8] % 4],
  };
  static_cast<void>(quorvel::preprocess::decode_to_rgb(raw));
  return 0;
}
