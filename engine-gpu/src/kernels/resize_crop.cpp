/*
 * Runs an optional square crop, a resize and an optional centre crop as one kernel launch.
 * resize_crop_geometry settles the rectangles on the host from the image size and the settings,
 * and rejects combinations that can't give the target size. resize_crop_gpu calls it before
 * allocating, then passes the geometry, stats and filter code to the kernel and returns the filled
 * tensor.
 */
#include "quorvel/gpu/kernels/resize_crop.h"

#include <algorithm>
#include <string>

#include "image_tensor.h"
#include "quorvel/core/preprocess/preprocess_sizes.h"

namespace quorvel::resize_crop {
namespace {

// Half of `difference`, a tie going to the even neighbour (1 → 0, 3 → 2, 5 → 2).
std::uint32_t half_to_even(std::uint32_t difference) {
  // Only an odd difference has its half midway between two integers; the integer half is then the
  // lower neighbour, kept if even. For 7 it is 3, which is odd, so the result is 4.
  const std::uint32_t half = difference / 2;
  const bool tie_to_odd = difference % 2 == 1 && half % 2 == 1;
  return tie_to_odd ? half + 1 : half;
}

std::string size_text(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

Result<ResizeCropGeometry> resize_crop_geometry(std::uint32_t src_w, std::uint32_t src_h,
                                                const ResizeCropConfig& settings, std::uint32_t tgt_w,
                                                std::uint32_t tgt_h) {
  // Starts with the whole image as the crop; the resized size and the offsets are 0 until the
  // steps below set them.
  ResizeCropGeometry geometry{0, 0, src_w, src_h, 0, 0, 0, 0};
  if (settings.pre_crop_square) {
    const std::uint32_t side = std::min(src_w, src_h);
    // This division rounds down, unlike half_to_even: 103 × 100 gives side 100 and crop_x 3 / 2 =
    // 1.
    geometry = {(src_w - side) / 2, (src_h - side) / 2, side, side, 0, 0, 0, 0};
  }
  if (settings.resize_mode == ResizeMode::Exact) {
    // Exact takes both entries, width then height; the other branch uses the first alone, as the
    // length of the shorter side.
    geometry.rw = settings.resize_size[0];
    geometry.rh = settings.resize_size[1];
  } else {
    // Worked out from the crop rather than the source, so a square pre-crop carries through to the
    // resize.
    const ImageSize resized =
        preprocess::torchvision_shorter_side_dims(geometry.crop_w, geometry.crop_h, settings.resize_size[0]);
    geometry.rw = resized.first;
    geometry.rh = resized.second;
  }
  if (settings.center_crop) {
    // Both sides must reach the target, or the unsigned subtractions below would wrap.
    if (geometry.rw < tgt_w || geometry.rh < tgt_h) {
      return QuorvelEngineError::invalid_manifest("resize_crop: resized " + size_text(geometry.rw, geometry.rh) +
                                                  " is smaller than center_crop target " + size_text(tgt_w, tgt_h));
    }
    geometry.off_x = half_to_even(geometry.rw - tgt_w);
    geometry.off_y = half_to_even(geometry.rh - tgt_h);
  } else if (geometry.rw != tgt_w || geometry.rh != tgt_h) {
    // Without a centre crop nothing can absorb a difference, so the resized size must equal the
    // target exactly.
    return QuorvelEngineError::invalid_manifest("resize_crop produced " + size_text(geometry.rw, geometry.rh) +
                                                " but model input_size is " + size_text(tgt_w, tgt_h) +
                                                " (set center_crop=true, or resize_size to match input_size)");
  }
  return geometry;
}

Result<cuda::DeviceBuffer> resize_crop_gpu(const cuda::CudaStream& stream, const kernels::ResizeCropKernel& kernel,
                                           const GpuRgbImage& image, const ResizeCropConfig& settings,
                                           std::uint32_t tgt_w, std::uint32_t tgt_h, bool bgr,
                                           const NormalizeStats& stats, Interpolation interpolation) {
  QUORVEL_TRY(const ResizeCropGeometry geometry,
              resize_crop_geometry(image.width, image.height, settings, tgt_w, tgt_h));
  QUORVEL_TRY(cuda::DeviceBuffer tensor,
              kernels::allocate_image_tensor(stream, tgt_w, tgt_h, "alloc_zeros (resize_crop dst)"));
  const std::optional<int> interp = kernels::resize_filter_code(interpolation);
  // Must come before *interp is read in the launch.
  if (!interp) {
    return QuorvelEngineError::invalid_manifest(
        "nearest classifier resize_crop is routed through the shared host reference path");
  }
  const int unit_norm = stats.is_unit() ? 1 : 0;
  const auto as_int = [](std::uint32_t value) { return static_cast<int>(value); };
  const auto launched = kernel.function().launch_with(
      stream, kernels::image_launch_shape(tgt_w, tgt_h), "launch resize_crop_kernel", image.buffer.device_pointer(),
      as_int(image.width), as_int(image.height), tensor.device_pointer(), as_int(tgt_w), as_int(tgt_h),
      as_int(geometry.crop_x), as_int(geometry.crop_y), as_int(geometry.crop_w), as_int(geometry.crop_h),
      as_int(geometry.rw), as_int(geometry.rh), as_int(geometry.off_x), as_int(geometry.off_y), stats.mean[0],
      stats.mean[1], stats.mean[2], stats.std[0], stats.std[1], stats.std[2], unit_norm, static_cast<int>(bgr),
      *interp);
  if (!launched) return launched.error();
  return tensor;
}

}  // namespace quorvel::resize_crop
