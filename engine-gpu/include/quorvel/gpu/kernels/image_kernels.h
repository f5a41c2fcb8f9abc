// The image kernels an engine compiles once and lends to every image runner.
#pragma once

#include "quorvel/gpu/kernels/image_kernel.h"

namespace quorvel {

struct ImageKernels {
  kernels::LetterboxKernel letterbox;
  kernels::CenterCropKernel center_crop;
  kernels::ResizeKernel resize;
  kernels::ResizeCropKernel resize_crop;
};

}  // namespace quorvel
