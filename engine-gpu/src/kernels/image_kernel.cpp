/*
 * Loads the image kernels and sizes their launches. Each kind's compile hands its kernel_source to
 * load_kernel and wraps the function that comes back; image_launch_shape gives the grid of blocks
 * that covers an output of a given width and height.
 */
#include "quorvel/gpu/kernels/image_kernel.h"

#include "quorvel/gpu/cuda/kernel_loader.h"
#include "quorvel/gpu/kernels/image_preprocess_source.h"

namespace quorvel::kernels {
namespace {

// The five kinds share one source text and differ in the names passed with it.
constexpr cuda::KernelSource kernel_source(ImageKernelKind kind) {
  switch (kind) {
    case ImageKernelKind::Letterbox: return {"letterbox", "letterbox_kernel", image_preprocess_source};
    case ImageKernelKind::CenterCrop: return {"center_crop", "center_crop_kernel", image_preprocess_source};
    case ImageKernelKind::Resize: return {"resize", "resize_kernel", image_preprocess_source};
    case ImageKernelKind::ResizeCrop: return {"resize_crop", "resize_crop_kernel", image_preprocess_source};
    case ImageKernelKind::TiledPreprocess:
      return {"tiled_preprocess", "tiled_preprocess_kernel", image_preprocess_source};
  }
  return {};
}

constexpr unsigned int kBlockSide = 16;

// Rounds up: 16 pixels need 1 block, 17 need (17 + 15) / 16 = 2, and 0 need none. The sum is taken
// in 64 bits because an extent near the 32-bit maximum would wrap.
unsigned int blocks_for(std::uint32_t extent) {
  return static_cast<unsigned int>((std::uint64_t{extent} + kBlockSide - 1) / kBlockSide);
}

}  // namespace

template <ImageKernelKind Kind>
Result<ImageKernel<Kind>> ImageKernel<Kind>::compile(const std::shared_ptr<const cuda::CudaContext>& context) {
  QUORVEL_TRY(cuda::CudaFunction function, cuda::load_kernel(context, kernel_source(Kind)));
  return ImageKernel(std::move(function));
}

template class ImageKernel<ImageKernelKind::Letterbox>;
template class ImageKernel<ImageKernelKind::CenterCrop>;
template class ImageKernel<ImageKernelKind::Resize>;
template class ImageKernel<ImageKernelKind::ResizeCrop>;
template class ImageKernel<ImageKernelKind::TiledPreprocess>;

// A 640 × 480 output gives 40 × 30 blocks, one thread for each pixel.
cuda::LaunchShape image_launch_shape(std::uint32_t width, std::uint32_t height) {
  return {{blocks_for(width), blocks_for(height), 1}, {kBlockSide, kBlockSide, 1}};
}

}  // namespace quorvel::kernels
