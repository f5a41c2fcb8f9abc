// One tile of a large image cut out on the GPU for the tiled detector: copied
// one to one (no resizing), edge tiles padded with the value of a black pixel.
#pragma once

#include <cstdint>

#include "quorvel/gpu/decode/gpu_rgb_image.h"
#include "quorvel/gpu/kernels/image_kernel.h"
#include "quorvel/gpu/kernels/normalize_stats.h"

namespace quorvel::tiled_preprocess {

// Queues the tiled kernel on `stream` and returns a tensor of 3 × tgt_h × tgt_w
// floats without waiting. The crop_w × crop_h pixels from (tile_x, tile_y) are
// copied (coordinates clamped to the image) and normalised as (v / 255 − mean)
// / std, even for unit statistics; the rest of the tile holds −mean / std.
// Errors ("ONNX Runtime error: {}" unless stated), in this order: a crop
// larger than the target: "tiled_preprocess_gpu: crop ({}x{}) exceeds target
// ({}x{}) — this kernel does not resize, only crop+pad"; the tensor length
// check ("Failed to decode image: {}"); "alloc_zeros (tiled_preprocess dst):
// {}"; "launch tiled_preprocess_kernel: {}".
Result<cuda::DeviceBuffer> tiled_preprocess_gpu(const cuda::CudaStream& stream,
                                                const kernels::TiledPreprocessKernel& kernel, const GpuRgbImage& image,
                                                std::uint32_t tile_x, std::uint32_t tile_y, std::uint32_t crop_w,
                                                std::uint32_t crop_h, std::uint32_t tgt_w, std::uint32_t tgt_h,
                                                const NormalizeStats& stats, bool bgr);

}  // namespace quorvel::tiled_preprocess
