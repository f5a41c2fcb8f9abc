// The resize step on the GPU: the image stretched to the target size with a
// selectable filter, normalised per channel.
#pragma once

#include <cstdint>

#include "quorvel/gpu/decode/gpu_rgb_image.h"
#include "quorvel/gpu/kernels/image_kernel.h"
#include "quorvel/gpu/kernels/normalize_stats.h"
#include "quorvel/types/manifest/image_settings.h"

namespace quorvel::resize {

// Queues the resize kernel on `stream` and returns a tensor of 3 × tgt_h ×
// tgt_w floats without waiting. Bilinear, Bicubic and Lanczos are separable
// filters over their whole windows (triangle, Catmull-Rom, three-lobe
// Lanczos), clamped to [0, 255]; Cv2Bilinear is the rounded 2 × 2 bilinear.
// `round_u8` rounds every value to a whole number before normalisation.
// Errors, in this order: the tensor length check ("Failed to decode image:
// {}"); "alloc_zeros (resize dst): {}" ("ONNX Runtime error: {}"); Nearest:
// "Invalid manifest: {}" with "nearest classifier resize is routed through
// the shared host reference path"; "launch resize_kernel: {}".
Result<cuda::DeviceBuffer> resize_gpu_with_rounding(const cuda::CudaStream& stream, const kernels::ResizeKernel& kernel,
                                                    const GpuRgbImage& image, std::uint32_t tgt_w, std::uint32_t tgt_h,
                                                    bool bgr, const NormalizeStats& stats, Interpolation interpolation,
                                                    bool round_u8);

}  // namespace quorvel::resize
