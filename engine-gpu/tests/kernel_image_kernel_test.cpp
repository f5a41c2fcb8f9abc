// Building the five image kernel handles, and the centre-crop kernel (which no
// operation launches) against its formula.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kernel_test_support.h"
#include "quorvel/gpu/kernels/image_kernel.h"
#include "scoped_environment.h"

namespace quorvel::kernels {
namespace {

using testing::tensor_at;

class ImageKernelTest : public testing::GpuImageTest {};

// Compiles one kernel type and returns the error's text, so that the handles can be compared in
// the same way.
template <class Kernel>
std::string module_failure(const std::shared_ptr<const cuda::CudaContext>& context) {
  auto kernel = Kernel::compile(context);
  return kernel ? "compiled" : kernel.error().display();
}

TEST_F(ImageKernelTest, EveryHandleNamesItsKernelWhenLoadingFails) {
  // Set after the fixture has created its context, so the failure hits the module loads below and
  // not the setup.
  const quorvel::testing::ScopedEnvironment failure("QUORVEL_STANDIN_CUDA_FAIL",
                                                    "cuModuleLoadData:CUDA_ERROR_INVALID_PTX");
  const std::string driver_error = "CUDA_ERROR_INVALID_PTX (a PTX JIT compilation failed)";
  EXPECT_EQ(module_failure<LetterboxKernel>(context_), "ONNX Runtime error: load_module letterbox: " + driver_error);
  EXPECT_EQ(module_failure<CenterCropKernel>(context_), "ONNX Runtime error: load_module center_crop: " + driver_error);
  EXPECT_EQ(module_failure<ResizeKernel>(context_), "ONNX Runtime error: load_module resize: " + driver_error);
  EXPECT_EQ(module_failure<ResizeCropKernel>(context_), "ONNX Runtime error: load_module resize_crop: " + driver_error);
  EXPECT_EQ(module_failure<TiledPreprocessKernel>(context_),
            "ONNX Runtime error: load_module tiled_preprocess: " + driver_error);
}

// Block counts round up: 33 columns need 3 blocks of 16, the last holding a single column, while
// 16 rows fill exactly 1.
TEST(ImageLaunchShapeTest, OneThreadPerPixelInSixteenBySixteenBlocks) {
  const cuda::LaunchShape shape = image_launch_shape(33, 16);
  EXPECT_EQ((std::array{shape.grid.x, shape.grid.y, shape.grid.z, shape.block.x, shape.block.y, shape.block.z}),
            (std::array{3u, 1u, 1u, 16u, 16u, 1u}));
}

// Recomputes each output value on the host and compares without a tolerance, so the host formula
// has to round as the kernel does.
TEST_F(ImageKernelTest, CentreCropKernelSamplesTheSquareBilinearly) {
  auto kernel = CenterCropKernel::compile(context_);
  ASSERT_TRUE(kernel) << kernel.error().display();
  const RgbImage source = testing::probe_image(9, 7);
  const GpuRgbImage image = upload(source);
  // The square covers columns 2 to 7 and rows 1 to 6, which lies inside the 9x7 source and touches
  // its last row.
  constexpr int kCropX = 2, kCropY = 1, kCropSize = 6, kTarget = 4;
  auto tensor = cuda::DeviceBuffer::alloc_zeros(*stream_, 3 * kTarget * kTarget * sizeof(float), "tensor");
  ASSERT_TRUE(tensor) << tensor.error().display();
  // The arguments are positional: source pointer and size, output pointer and size, crop corner,
  // crop size, and the channel order flag last.
  auto launched = kernel->function().launch_with(*stream_, image_launch_shape(kTarget, kTarget), "launch",
                                                 image.buffer.device_pointer(), 9, 7, tensor->device_pointer(), kTarget,
                                                 kTarget, kCropX, kCropY, kCropSize, 1);
  ASSERT_TRUE(launched) << launched.error().display();
  const std::vector<float> values = read_back<float>(*tensor);

  // 6 / 4 = 1.5 source pixels for each output pixel.
  const float scale = static_cast<float>(kCropSize) / kTarget;
  for (std::uint32_t y = 0; y < kTarget; ++y) {
    for (std::uint32_t x = 0; x < kTarget; ++x) {
      // Maps pixel centres and clamps to the crop, not to the image. For x = 0 this gives 0.5 *
      // 1.5 - 0.5 + 2 = 2.25, and for x = 3 it gives 6.75, so columns 6 and 7 are mixed with
      // weights 0.25 and 0.75.
      const float px =
          std::fmin(std::fmax((x + 0.5f) * scale - 0.5f + kCropX, float{kCropX}), kCropX + kCropSize - 1.0f);
      const float py =
          std::fmin(std::fmax((y + 0.5f) * scale - 0.5f + kCropY, float{kCropY}), kCropY + kCropSize - 1.0f);
      const auto x0 = static_cast<std::uint32_t>(std::floor(px));
      const auto y0 = static_cast<std::uint32_t>(std::floor(py));
      const float fx = px - x0;
      const float fy = py - y0;
      // 8 and 6 are the last column and row of the source, so the right and lower neighbours
      // cannot leave the image.
      const std::uint32_t x1 = std::min(x0 + 1, 8u);
      const std::uint32_t y1 = std::min(y0 + 1, 6u);
      for (std::uint32_t channel = 0; channel < 3; ++channel) {
        const auto p = [&](std::uint32_t column, std::uint32_t row) {
          return static_cast<float>(source.pixels[source.offset(column, row) + channel]);
        };
        // The four weights sum to 1, and dividing by 255 brings the byte range to 0 to 1.
        const float expected = (p(x0, y0) * ((1 - fx) * (1 - fy)) + p(x1, y0) * (fx * (1 - fy)) +
                                p(x0, y1) * ((1 - fx) * fy) + p(x1, y1) * (fx * fy)) /
                               255.0f;
        // bgr = 1: plane 0 holds blue.
        EXPECT_EQ(tensor_at(values, kTarget, kTarget, 2 - channel, x, y), expected)
            << channel << " at " << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::kernels
