/*
 * Fits an image into a target canvas with one scale for both axes and runs the kernel that writes
 * the result as a tensor. letterbox_geometry works out scale, resized size and padding on the
 * host; letterbox_gpu passes these to the kernel and returns scale and padding with the tensor, so
 * a caller has the numbers the kernel was given.
 */
#include "quorvel/gpu/kernels/letterbox.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "image_tensor.h"

namespace quorvel::letterbox {
namespace {

// Raised to at least 1 so that a very thin image keeps a pixel, and held to the canvas side, which
// pad_before relies on for its unsigned subtraction.
std::uint32_t resized_side(std::uint32_t side, float scale, std::uint32_t canvas_side) {
  const float rounded = std::round(static_cast<float>(side) * scale);
  return static_cast<std::uint32_t>(std::min(std::max(rounded, 1.0f), static_cast<float>(canvas_side)));
}

// An odd remainder puts the extra pixel after the image: 640 − 427 = 213 gives 106 before and 107
// after.
float pad_before(std::uint32_t canvas_side, std::uint32_t resized) {
  return std::floor(static_cast<float>(canvas_side - resized) * 0.5f);
}

}  // namespace

LetterboxGeometry letterbox_geometry(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t tgt_w,
                                     std::uint32_t tgt_h) {
  // The smaller ratio makes both sides fit: 1280 × 720 into 640 × 640 gives 0.5, so 640 × 360 with
  // pads 0 and 140.
  const float scale = std::min(static_cast<float>(tgt_w) / static_cast<float>(src_w),
                               static_cast<float>(tgt_h) / static_cast<float>(src_h));
  const std::uint32_t new_w = resized_side(src_w, scale, tgt_w);
  const std::uint32_t new_h = resized_side(src_h, scale, tgt_h);
  return {scale, new_w, new_h, pad_before(tgt_w, new_w), pad_before(tgt_h, new_h)};
}

Result<LetterboxedTensor> letterbox_gpu(const cuda::CudaStream& stream, const kernels::LetterboxKernel& kernel,
                                        const GpuRgbImage& image, std::uint32_t tgt_w, std::uint32_t tgt_h,
                                        float pad_value, bool bgr, Interpolation interpolation) {
  const LetterboxGeometry geometry = letterbox_geometry(image.width, image.height, tgt_w, tgt_h);
  QUORVEL_TRY(cuda::DeviceBuffer tensor,
              kernels::allocate_image_tensor(stream, tgt_w, tgt_h, "alloc_zeros (letterbox dst)"));
  // The kernel's filter flag: 0 for Bilinear, 1 for Cv2Bilinear.
  int cv2 = 0;
  if (interpolation == Interpolation::Cv2Bilinear) {
    cv2 = 1;
  } else if (interpolation != Interpolation::Bilinear) {
    return QuorvelEngineError::invalid_manifest(
        "GPU letterbox supports interpolation 'bilinear' or 'cv2_bilinear', got " +
        std::string(debug_name(interpolation)));
  }
  // The pads are already whole numbers, so their casts to int drop no fraction.
  const auto launched = kernel.function().launch_with(
      stream, kernels::image_launch_shape(tgt_w, tgt_h), "launch letterbox_kernel", image.buffer.device_pointer(),
      static_cast<int>(image.width), static_cast<int>(image.height), tensor.device_pointer(), static_cast<int>(tgt_w),
      static_cast<int>(tgt_h), static_cast<int>(geometry.new_w), static_cast<int>(geometry.new_h),
      static_cast<int>(geometry.pad_x), static_cast<int>(geometry.pad_y), geometry.scale, pad_value,
      static_cast<int>(bgr), cv2);
  if (!launched) return launched.error();
  return LetterboxedTensor{std::move(tensor),
                           {image.width, image.height, tgt_w, tgt_h, geometry.scale, geometry.pad_x, geometry.pad_y}};
}

}  // namespace quorvel::letterbox
