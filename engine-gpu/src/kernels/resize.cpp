/*
 * Resizes an image straight to the target size, with no crop, in one kernel launch that fills a
 * newly allocated tensor. The interpolation is turned into the kernel's code before the launch,
 * and a failed allocation, filter choice or launch is returned as the error.
 */
#include "quorvel/gpu/kernels/resize.h"

#include "image_tensor.h"

namespace quorvel::resize {

Result<cuda::DeviceBuffer> resize_gpu_with_rounding(const cuda::CudaStream& stream, const kernels::ResizeKernel& kernel,
                                                    const GpuRgbImage& image, std::uint32_t tgt_w, std::uint32_t tgt_h,
                                                    bool bgr, const NormalizeStats& stats, Interpolation interpolation,
                                                    bool round_u8) {
  QUORVEL_TRY(cuda::DeviceBuffer tensor,
              kernels::allocate_image_tensor(stream, tgt_w, tgt_h, "alloc_zeros (resize dst)"));
  // Tells the kernel that the stats equal kUnitStats; mean and std are passed either way.
  const int unit_norm = stats.is_unit() ? 1 : 0;
  const std::optional<int> interp = kernels::resize_filter_code(interpolation);
  // Nearest has no code, and this check must come before *interp is read below.
  if (!interp) {
    return QuorvelEngineError::invalid_manifest(
        "nearest classifier resize is routed through the shared host reference path");
  }
  const auto launched = kernel.function().launch_with(
      stream, kernels::image_launch_shape(tgt_w, tgt_h), "launch resize_kernel", image.buffer.device_pointer(),
      static_cast<int>(image.width), static_cast<int>(image.height), tensor.device_pointer(), static_cast<int>(tgt_w),
      static_cast<int>(tgt_h), stats.mean[0], stats.mean[1], stats.mean[2], stats.std[0], stats.std[1], stats.std[2],
      unit_norm, static_cast<int>(bgr), *interp, static_cast<int>(round_u8));
  if (!launched) return launched.error();
  return tensor;
}

}  // namespace quorvel::resize
