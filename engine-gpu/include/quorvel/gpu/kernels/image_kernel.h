// Handles of the compiled image preprocessing kernels. Each handle holds one
// kernel function (which keeps its loaded module alive); handles are
// immutable and may be shared by any number of threads.
#pragma once

#include <cstdint>
#include <memory>

#include "quorvel/gpu/cuda/module.h"

namespace quorvel::kernels {

enum class ImageKernelKind : std::uint8_t { Letterbox, CenterCrop, Resize, ResizeCrop, TiledPreprocess };

template <ImageKernelKind Kind>
class ImageKernel {
 public:
  // Compiles the carried image kernel source with NVRTC (no options; only the
  // process's first ask compiles, every kernel of the source shares its PTX),
  // loads the PTX into `context` and looks up this kernel's entry point. The
  // engine calls it once per handle when it is created (the tiled handle when
  // a tiled runner loads). Errors, of the "ONNX Runtime error: {}" kind, with <name> one of
  // letterbox, center_crop, resize, resize_crop, tiled_preprocess:
  // "nvrtc compile <name>: {}", "load_module <name>: {}", "load_function <name>: {}".
  static Result<ImageKernel> compile(const std::shared_ptr<const cuda::CudaContext>& context);

  const cuda::CudaFunction& function() const { return function_; }

 private:
  explicit ImageKernel(cuda::CudaFunction function) : function_(std::move(function)) {}

  cuda::CudaFunction function_;
};

extern template class ImageKernel<ImageKernelKind::Letterbox>;
extern template class ImageKernel<ImageKernelKind::CenterCrop>;
extern template class ImageKernel<ImageKernelKind::Resize>;
extern template class ImageKernel<ImageKernelKind::ResizeCrop>;
extern template class ImageKernel<ImageKernelKind::TiledPreprocess>;

using LetterboxKernel = ImageKernel<ImageKernelKind::Letterbox>;
// Compiled with the others so that a faulty source fails engine creation; no
// operation launches it.
using CenterCropKernel = ImageKernel<ImageKernelKind::CenterCrop>;
using ResizeKernel = ImageKernel<ImageKernelKind::Resize>;
using ResizeCropKernel = ImageKernel<ImageKernelKind::ResizeCrop>;
using TiledPreprocessKernel = ImageKernel<ImageKernelKind::TiledPreprocess>;

// The launch shape of every image kernel: 16 × 16 × 1 blocks, one thread per
// pixel of a width × height output, a grid of ceil(width / 16) × ceil(height / 16).
cuda::LaunchShape image_launch_shape(std::uint32_t width, std::uint32_t height);

}  // namespace quorvel::kernels
