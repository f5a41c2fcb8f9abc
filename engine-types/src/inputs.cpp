/*
 * Maps a pixel format to its bytes per pixel; a value outside the enumeration counts as 3.
 */
#include "quorvel/types/inputs.h"

namespace quorvel {

std::uint32_t bytes_per_pixel(PixelFormat format) {
  switch (format) {
    case PixelFormat::Rgba:
    case PixelFormat::Bgra: return 4;
    case PixelFormat::Rgb:
    case PixelFormat::Bgr: return 3;
  }
  return 3;
}

}  // namespace quorvel
