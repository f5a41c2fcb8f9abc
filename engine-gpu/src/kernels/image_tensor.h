// What the image kernel launchers share: the output tensor and the resize
// filter numbering.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quorvel/gpu/cuda/device_buffer.h"
#include "quorvel/types/manifest/image_settings.h"

namespace quorvel::kernels {

// An uninitialised tensor of 3 × height × width floats on the stream: every
// image kernel writes each of its elements, so zeroing it first would only
// cost a pass over the memory. Errors: the
// "Failed to decode image: {}" overflow text of the length check, or
// "<alloc_step>: <driver error>" ("ONNX Runtime error: {}").
Result<cuda::DeviceBuffer> allocate_image_tensor(const cuda::CudaStream& stream, std::uint32_t width,
                                                 std::uint32_t height, std::string_view alloc_step);

// The resize kernels' `interp` code: 0 triangle, 1 Catmull-Rom, 2 Lanczos 3,
// 3 the fixed 2 × 2 bilinear; none for nearest, which no kernel offers.
std::optional<int> resize_filter_code(Interpolation interpolation);

}  // namespace quorvel::kernels
