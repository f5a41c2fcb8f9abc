// The "resize_crop" preprocessing on the GPU in one pass: optional centred
// square pre-crop, resize with a selectable filter, optional centre crop to
// the model input size, normalisation.
#pragma once

#include <cstdint>

#include "quorvel/gpu/decode/gpu_rgb_image.h"
#include "quorvel/gpu/kernels/image_kernel.h"
#include "quorvel/gpu/kernels/normalize_stats.h"
#include "quorvel/types/manifest/image_settings.h"

namespace quorvel::resize_crop {

// Where the pre-crop window, the resized size and the kept part of it lie.
struct ResizeCropGeometry {
  std::uint32_t crop_x;
  std::uint32_t crop_y;
  std::uint32_t crop_w;
  std::uint32_t crop_h;
  std::uint32_t rw;
  std::uint32_t rh;
  std::uint32_t off_x;
  std::uint32_t off_y;

  friend bool operator==(const ResizeCropGeometry&, const ResizeCropGeometry&) = default;
};

// The geometry of an src_w × src_h image for a tgt_w × tgt_h model input:
// square pre-crop at integer halves; "exact" or shorter-side resized size;
// centre-crop offsets as halves rounded to even. Errors ("Invalid manifest:
// {}"): "resize_crop: resized {}x{} is smaller than center_crop target {}x{}"
// and "resize_crop produced {}x{} but model input_size is {}x{} (set
// center_crop=true, or resize_size to match input_size)".
Result<ResizeCropGeometry> resize_crop_geometry(std::uint32_t src_w, std::uint32_t src_h,
                                                const ResizeCropConfig& settings, std::uint32_t tgt_w,
                                                std::uint32_t tgt_h);

// Queues the resize-crop kernel on `stream` and returns a tensor of 3 × tgt_h ×
// tgt_w floats without waiting. Filters as in the resize step, without
// rounding. Errors, in this order: the geometry errors above (before anything
// is allocated); the tensor length check; "alloc_zeros (resize_crop dst): {}";
// Nearest: "Invalid manifest: {}" with "nearest classifier resize_crop is
// routed through the shared host reference path"; "launch resize_crop_kernel: {}".
Result<cuda::DeviceBuffer> resize_crop_gpu(const cuda::CudaStream& stream, const kernels::ResizeCropKernel& kernel,
                                           const GpuRgbImage& image, const ResizeCropConfig& settings,
                                           std::uint32_t tgt_w, std::uint32_t tgt_h, bool bgr,
                                           const NormalizeStats& stats, Interpolation interpolation);

}  // namespace quorvel::resize_crop
