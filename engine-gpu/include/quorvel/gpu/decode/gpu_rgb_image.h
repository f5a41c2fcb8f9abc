// A decoded image in device memory, the input of every preprocessing kernel.
#pragma once

#include <cstdint>

#include "quorvel/gpu/cuda/device_buffer.h"

namespace quorvel {

struct GpuRgbImage {
  // width × height × 3 bytes: rows top to bottom, each pixel R, G, B, row
  // pitch width × 3 (no padding).
  cuda::DeviceBuffer buffer;
  std::uint32_t width;   // never 0
  std::uint32_t height;  // never 0
};

}  // namespace quorvel
