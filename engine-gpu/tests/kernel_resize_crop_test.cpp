// The resize-crop step on the stand-in driver: its geometry and refusals, and
// agreement with the host reference resize-crop.
#include <gtest/gtest.h>

#include <string>

#include "kernel_test_support.h"
#include "quorvel/core/preprocess/preprocess_resize_crop.h"
#include "quorvel/gpu/kernels/resize_crop.h"
#include "scoped_environment.h"

namespace quorvel::resize_crop {
namespace {

using testing::tensor_at;

// Configurations built by settings() go either to resize_crop_geometry(), plain arithmetic tested
// without the fixture, or to resize_crop_gpu(), which runs the compiled kernel on an uploaded
// picture. Successful runs are read back as floats in plane order and compared with the
// interleaved bytes of the host's resize-crop. Refused runs are compared by their full error text,
// which also pins down the order in which the checks are made.
ResizeCropConfig settings(UnsignedPair resize_size, bool pre_crop_square, ResizeMode mode, bool center_crop) {
  return {resize_size, pre_crop_square, mode, center_crop};
}

TEST(ResizeCropGeometryTest, PreCropResizeAndCentreCropOffsets) {
  struct Case {
    const char* name;
    std::uint32_t src_w, src_h;
    ResizeCropConfig settings;
    std::uint32_t tgt_w, tgt_h;
    // The eight numbers read as the pre-crop's x, y, width and height, the resized width and
    // height, then the centre crop's x and y. The two kinds of offset halve differently. The
    // centre crop rounds a half to the even number: 341 - 224 = 117 gives 58.5 and so 58, a
    // difference of 1 gives 0, 3 gives 2 and 5 gives 2. The square pre-crop cuts the half off: 41
    // - 30 = 11 gives 5, where rounding to even would give 6.
    ResizeCropGeometry expected;
  };
  // clang-format off
  const Case cases[] = {
      {"square pre-crop", 640, 480, settings({256, 0}, true, ResizeMode::ShorterSide, true), 224, 224,
       {80, 0, 480, 480, 256, 256, 16, 16}},
      {"shorter side, odd difference to even", 640, 480, settings({256, 0}, false, ResizeMode::ShorterSide, true), 224,
       224, {0, 0, 640, 480, 341, 256, 58, 16}},
      {"difference of one", 300, 300, settings({225, 225}, false, ResizeMode::Exact, true), 224, 224,
       {0, 0, 300, 300, 225, 225, 0, 0}},
      {"difference of three", 300, 300, settings({227, 229}, false, ResizeMode::Exact, true), 224, 224,
       {0, 0, 300, 300, 227, 229, 2, 2}},
      {"portrait pre-crop", 30, 41, settings({20, 20}, true, ResizeMode::Exact, false), 20, 20,
       {0, 5, 30, 30, 20, 20, 0, 0}},
  };
  // clang-format on
  for (const Case& test_case : cases) {
    auto geometry =
        resize_crop_geometry(test_case.src_w, test_case.src_h, test_case.settings, test_case.tgt_w, test_case.tgt_h);
    ASSERT_TRUE(geometry) << test_case.name << ": " << geometry.error().display();
    EXPECT_EQ(*geometry, test_case.expected) << test_case.name;
  }
}

class ResizeCropKernelTest : public testing::GpuImageTest {
 protected:
  // The base set-up has to come first, because it opens the context the kernel is compiled for.
  void SetUp() override {
    GpuImageTest::SetUp();
    auto kernel = kernels::ResizeCropKernel::compile(context_);
    ASSERT_TRUE(kernel) << kernel.error().display();
    kernel_.emplace(std::move(*kernel));
  }

  std::optional<kernels::ResizeCropKernel> kernel_;
};

TEST_F(ResizeCropKernelTest, MatchesTheHostReferenceResizeCrop) {
  struct Case {
    ResizeCropConfig settings;
    std::uint32_t tgt_w, tgt_h;
    Interpolation interpolation;
  };
  // From the 41 × 30 source the first case cuts a 30 × 30 square, resizes it to 16 × 16 and keeps
  // the middle 12 × 12. The second resizes to 27 × 20 and crops at (6, 3). The last enlarges
  // without any crop.
  const Case cases[] = {
      {settings({16, 0}, true, ResizeMode::ShorterSide, true), 12, 12, Interpolation::Bilinear},
      {settings({20, 0}, false, ResizeMode::ShorterSide, true), 16, 14, Interpolation::Lanczos},
      {settings({21, 15}, false, ResizeMode::Exact, true), 18, 12, Interpolation::Cv2Bilinear},
      {settings({64, 48}, false, ResizeMode::Exact, false), 64, 48, Interpolation::Bicubic},
  };
  const RgbImage source = testing::probe_image(41, 30);
  const GpuRgbImage image = upload(source);
  for (const Case& test_case : cases) {
    SCOPED_TRACE(std::string(debug_name(test_case.interpolation)));
    auto reference = preprocess::resize_crop_rgb(source, {test_case.tgt_w, test_case.tgt_h}, test_case.settings,
                                                 test_case.interpolation);
    ASSERT_TRUE(reference) << reference.error().display();
    auto tensor = resize_crop_gpu(*stream_, *kernel_, image, test_case.settings, test_case.tgt_w, test_case.tgt_h,
                                  false, kUnitStats, test_case.interpolation);
    ASSERT_TRUE(tensor) << tensor.error().display();
    const std::vector<float> values = read_back<float>(*tensor);
    // The filters are not rounded on the GPU; the host rounds to bytes. The
    // fixed 2 × 2 bilinear rounds on both.
    const float tolerance = test_case.interpolation == Interpolation::Cv2Bilinear ? 0.0f : 0.501f;
    for (std::uint32_t plane = 0; plane < 3; ++plane) {
      for (std::uint32_t y = 0; y < test_case.tgt_h; ++y) {
        for (std::uint32_t x = 0; x < test_case.tgt_w; ++x) {
          ASSERT_NEAR(tensor_at(values, test_case.tgt_w, test_case.tgt_h, plane, x, y) * 255.0f,
                      reference->pixels[reference->offset(x, y) + plane], tolerance)
              << plane << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST_F(ResizeCropKernelTest, RefusesSettingsThatCannotGiveTheInputSizeBeforeAllocating) {
  struct Case {
    ResizeCropConfig settings;
    Interpolation interpolation;
    std::string expected;
  };
  // Setting the shorter side of 40 × 30 to 200 makes the longer one 40 × 200 / 30 = 266.67, cut to
  // 266. The last case needs 224 × 224 × 3 floats of 4 bytes, 602112 in all. It asks for Nearest
  // and still reports memory, so that filter is refused after the allocation is tried.
  const Case cases[] = {
      {settings({200, 0}, false, ResizeMode::ShorterSide, true), Interpolation::Bilinear,
       "Invalid manifest: resize_crop: resized 266x200 is smaller than center_crop target 224x224"},
      {settings({256, 256}, false, ResizeMode::Exact, false), Interpolation::Bilinear,
       "Invalid manifest: resize_crop produced 256x256 but model input_size is 224x224 (set center_crop=true, or "
       "resize_size to match input_size)"},
      // Settings that fit reach the allocation, which the driver refuses here.
      {settings({224, 224}, false, ResizeMode::Exact, false), Interpolation::Nearest,
       "out of memory: 602112 bytes could not be allocated"},
  };
  // Uploaded before the failure is switched on, since the picture needs device memory of its own.
  const GpuRgbImage image = upload(testing::probe_image(40, 30));
  // Any allocation would fail: the geometry is refused first.
  const quorvel::testing::ScopedEnvironment no_memory("QUORVEL_STANDIN_CUDA_FAIL",
                                                      "cuMemAlloc_v2:CUDA_ERROR_OUT_OF_MEMORY");
  for (const Case& test_case : cases) {
    auto tensor = resize_crop_gpu(*stream_, *kernel_, image, test_case.settings, 224, 224, false, kUnitStats,
                                  test_case.interpolation);
    ASSERT_FALSE(tensor);
    EXPECT_EQ(tensor.error().display(), test_case.expected);
  }
}

TEST_F(ResizeCropKernelTest, RefusesNearestNeighbour) {
  // The resized size equals the target, so the geometry passes and the filter is the one reason
  // left to refuse.
  auto tensor = resize_crop_gpu(*stream_, *kernel_, upload(testing::probe_image(8, 8)),
                                settings({4, 4}, false, ResizeMode::Exact, false), 4, 4, false, kUnitStats,
                                Interpolation::Nearest);
  ASSERT_FALSE(tensor);
  EXPECT_EQ(tensor.error().display(),
            "Invalid manifest: nearest classifier resize_crop is routed through the shared host reference path");
}

}  // namespace
}  // namespace quorvel::resize_crop
