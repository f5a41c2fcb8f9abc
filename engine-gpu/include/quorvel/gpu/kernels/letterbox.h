// The letterbox step on the GPU: the image resized with its aspect kept into
// the middle of a fixed canvas with a constant border, divided by 255.
#pragma once

#include <cstdint>

#include "quorvel/core/postprocess/preprocess_meta.h"
#include "quorvel/gpu/decode/gpu_rgb_image.h"
#include "quorvel/gpu/kernels/image_kernel.h"
#include "quorvel/types/manifest/image_settings.h"

namespace quorvel::letterbox {

// Where the resized image sits in the canvas, computed in 32-bit floats:
// scale = min(tgt_w / src_w, tgt_h / src_h); new sides round(side × scale)
// (halves away from zero) kept in [1, canvas side]; pads floor(remainder / 2),
// so an odd remainder leaves the extra column right and the extra row below.
struct LetterboxGeometry {
  float scale;
  std::uint32_t new_w;
  std::uint32_t new_h;
  float pad_x;
  float pad_y;

  friend bool operator==(const LetterboxGeometry&, const LetterboxGeometry&) = default;
};

// Precondition: all sides non-zero.
LetterboxGeometry letterbox_geometry(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t tgt_w,
                                     std::uint32_t tgt_h);

struct LetterboxedTensor {
  cuda::DeviceBuffer tensor;  // 3 × tgt_h × tgt_w floats, planes R, G, B (B, G, R with bgr)
  PreprocessMeta meta;        // source size, canvas size, scale and pads
};

// Queues the letterbox kernel on `stream` and returns without waiting: the
// caller synchronises the stream before reading the tensor. `pad_value` is
// already normalised. Interpolation Bilinear uses the triangle filter over its
// whole window, Cv2Bilinear the fixed 2 × 2 bilinear. Errors, in this order:
// the tensor length check ("Failed to decode image: {}"); "alloc_zeros
// (letterbox dst): {}" ("ONNX Runtime error: {}"); any other interpolation:
// "Invalid manifest: {}" with "GPU letterbox supports interpolation 'bilinear'
// or 'cv2_bilinear', got <variant>"; "launch letterbox_kernel: {}".
Result<LetterboxedTensor> letterbox_gpu(const cuda::CudaStream& stream, const kernels::LetterboxKernel& kernel,
                                        const GpuRgbImage& image, std::uint32_t tgt_w, std::uint32_t tgt_h,
                                        float pad_value, bool bgr, Interpolation interpolation);

}  // namespace quorvel::letterbox
