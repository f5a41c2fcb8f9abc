/*
 * Puts one rectangle of an image into a target-sized tensor without scaling it. The host side
 * checks that the crop fits, allocates the output, and launches the kernel with the tile position,
 * crop size, stats and bgr flag.
 */
#include "quorvel/gpu/kernels/tiled_preprocess.h"

#include <string>

#include "image_tensor.h"

namespace quorvel::tiled_preprocess {

Result<cuda::DeviceBuffer> tiled_preprocess_gpu(const cuda::CudaStream& stream,
                                                const kernels::TiledPreprocessKernel& kernel, const GpuRgbImage& image,
                                                std::uint32_t tile_x, std::uint32_t tile_y, std::uint32_t crop_w,
                                                std::uint32_t crop_h, std::uint32_t tgt_w, std::uint32_t tgt_h,
                                                const NormalizeStats& stats, bool bgr) {
  // A crop as large as the target passes; one that is larger on either axis is refused before
  // allocation, since the kernel can't shrink it.
  if (crop_w > tgt_w || crop_h > tgt_h) {
    return QuorvelEngineError::ort("tiled_preprocess_gpu: crop (" + std::to_string(crop_w) + "x" +
                                   std::to_string(crop_h) + ") exceeds target (" + std::to_string(tgt_w) + "x" +
                                   std::to_string(tgt_h) + ") \u2014 this kernel does not resize, only crop+pad");
  }
  QUORVEL_TRY(cuda::DeviceBuffer tensor,
              kernels::allocate_image_tensor(stream, tgt_w, tgt_h, "alloc_zeros (tiled_preprocess dst)"));
  const auto as_int = [](std::uint32_t value) { return static_cast<int>(value); };
  // No filter code goes along, since nothing is resampled, and the launch covers the whole target,
  // not just the crop.
  const auto launched = kernel.function().launch_with(
      stream, kernels::image_launch_shape(tgt_w, tgt_h), "launch tiled_preprocess_kernel",
      image.buffer.device_pointer(), as_int(image.width), as_int(image.height), as_int(tile_x), as_int(tile_y),
      as_int(crop_w), as_int(crop_h), tensor.device_pointer(), as_int(tgt_w), as_int(tgt_h), stats.mean[0],
      stats.mean[1], stats.mean[2], stats.std[0], stats.std[1], stats.std[2], static_cast<int>(bgr));
  if (!launched) return launched.error();
  return tensor;
}

}  // namespace quorvel::tiled_preprocess
