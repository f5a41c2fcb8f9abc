// A detector's model input: the tensor in device memory, the size it was made
// at and, for a letterbox, the geometry that maps boxes back to the image.
#pragma once

#include <cstdint>
#include <optional>

#include "quorvel/core/postprocess/preprocess_meta.h"
#include "quorvel/gpu/cuda/device_buffer.h"

namespace quorvel::models {

struct PreparedTensor {
  cuda::DeviceBuffer tensor;
  std::uint32_t width;
  std::uint32_t height;
  std::optional<PreprocessMeta> letterbox;
};

}  // namespace quorvel::models
