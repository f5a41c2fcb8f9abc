// The resize step on the stand-in driver: exact copies at the same size, the
// filters against the host reference resizers, normalisation and plane order.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kernel_test_support.h"
#include "quorvel/core/preprocess/preprocess_filtered_resize.h"
#include "quorvel/core/preprocess/preprocess_resize.h"
#include "quorvel/gpu/kernels/resize.h"

namespace quorvel::resize {
namespace {

using testing::tensor_at;

// Host pictures are uploaded, resized by a kernel compiled afresh for each test, and read back as
// floats laid out plane after plane. run() carries out that whole path for the tests that expect
// success. Their results are held against the source pixels themselves, the host's resizers or
// values worked out by hand. The refusal test calls the resize directly, because run() records any
// error as a test failure.
class ResizeKernelTest : public testing::GpuImageTest {
 protected:
  void SetUp() override {
    GpuImageTest::SetUp();
    auto kernel = kernels::ResizeKernel::compile(context_);
    ASSERT_TRUE(kernel) << kernel.error().display();
    kernel_.emplace(std::move(*kernel));
  }

  // Failures are recorded with EXPECT because ASSERT needs a function that returns nothing; a
  // failed resize then yields an empty vector. With round_u8 set the values are whole byte levels
  // divided by 255 before normalisation, otherwise they keep their fractions.
  std::vector<float> run(const RgbImage& source, std::uint32_t tgt_w, std::uint32_t tgt_h, bool bgr,
                         const NormalizeStats& stats, Interpolation interpolation, bool round_u8) {
    auto tensor =
        resize_gpu_with_rounding(*stream_, *kernel_, upload(source), tgt_w, tgt_h, bgr, stats, interpolation, round_u8);
    EXPECT_TRUE(tensor) << tensor.error().display();
    return tensor ? read_back<float>(*tensor) : std::vector<float>{};
  }

  std::optional<kernels::ResizeKernel> kernel_;
};

TEST_F(ResizeKernelTest, SameSizeCopiesEachPixelExactly) {
  const RgbImage source = testing::probe_image(19, 7);
  // Lanczos is left out: its single-precision sine is not exactly 0 at whole numbers.
  for (const Interpolation interpolation :
       {Interpolation::Bilinear, Interpolation::Bicubic, Interpolation::Cv2Bilinear}) {
    SCOPED_TRACE(std::string(debug_name(interpolation)));
    // Rounding stays off, so exact equality has to come from the filter weights: at scale 1 each
    // output pixel's centre falls on a source pixel's centre, where that pixel weighs 1 and its
    // neighbours 0.
    const std::vector<float> tensor = run(source, 19, 7, false, kUnitStats, interpolation, false);
    for (std::uint32_t plane = 0; plane < 3; ++plane) {
      for (std::uint32_t y = 0; y < 7; ++y) {
        for (std::uint32_t x = 0; x < 19; ++x) {
          ASSERT_EQ(tensor_at(tensor, 19, 7, plane, x, y), source.pixels[source.offset(x, y) + plane] / 255.0f)
              << plane << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST_F(ResizeKernelTest, FiltersMatchTheHostReferenceResizers) {
  struct Case {
    Interpolation interpolation;
    std::uint32_t src_w, src_h, tgt_w, tgt_h;
  };
  // Sizes are source width and height, then target width and height. Each of the four filters is
  // tried both shrinking and enlarging, because a shrinking filter widens with the scale while
  // Cv2Bilinear keeps its 2 × 2 pixels.
  const Case cases[] = {
      {Interpolation::Bilinear, 50, 30, 16, 11},
      {Interpolation::Bilinear, 16, 11, 37, 23},
      {Interpolation::Bicubic, 50, 30, 16, 11},
      {Interpolation::Bicubic, 16, 11, 37, 23},
      {Interpolation::Lanczos, 50, 30, 16, 11},
      {Interpolation::Lanczos, 16, 11, 37, 23},
      // 25× smaller: about 150 Lanczos taps per row, every one of them used.
      {Interpolation::Lanczos, 300, 20, 12, 4},
      // 300× narrower: each output column weighs the whole 1200-pixel row.
      {Interpolation::Lanczos, 1200, 6, 4, 2},
      {Interpolation::Cv2Bilinear, 50, 30, 16, 11},
      {Interpolation::Cv2Bilinear, 16, 11, 37, 23},
      // Hundreds of blocks, the last row and column of them partial, shared out
      // over the driver's worker threads.
      {Interpolation::Bilinear, 1283, 721, 227, 227},
      {Interpolation::Cv2Bilinear, 1283, 721, 227, 227},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(std::string(debug_name(test_case.interpolation)) + " to " + std::to_string(test_case.tgt_w) + "x" +
                 std::to_string(test_case.tgt_h));
    const RgbImage source = testing::probe_image(test_case.src_w, test_case.src_h);
    RgbImage reference;
    // The host's filters go by other names: Bicubic is matched by CatmullRom and Lanczos by
    // Lanczos3. The default branch serves Cv2Bilinear, the one interpolation left in the table, so
    // a case with a further interpolation needs a branch of its own.
    switch (test_case.interpolation) {
      case Interpolation::Bilinear:
        reference =
            preprocess::resize_filtered(source, test_case.tgt_w, test_case.tgt_h, preprocess::ResampleFilter::Triangle);
        break;
      case Interpolation::Bicubic:
        reference = preprocess::resize_filtered(source, test_case.tgt_w, test_case.tgt_h,
                                                preprocess::ResampleFilter::CatmullRom);
        break;
      case Interpolation::Lanczos:
        reference =
            preprocess::resize_filtered(source, test_case.tgt_w, test_case.tgt_h, preprocess::ResampleFilter::Lanczos3);
        break;
      default: reference = preprocess::resize_cv2_bilinear(source, test_case.tgt_w, test_case.tgt_h); break;
    }
    // The GPU sums both axes at once, the host one axis after the other, so
    // rounding to whole values may land one level apart; the fixed 2 × 2
    // bilinear rounds the same value on both.
    const float tolerance = test_case.interpolation == Interpolation::Cv2Bilinear ? 0.0f : 1.0f;
    const std::vector<float> tensor =
        run(source, test_case.tgt_w, test_case.tgt_h, false, kUnitStats, test_case.interpolation, true);
    for (std::uint32_t plane = 0; plane < 3; ++plane) {
      for (std::uint32_t y = 0; y < test_case.tgt_h; ++y) {
        for (std::uint32_t x = 0; x < test_case.tgt_w; ++x) {
          const float value = tensor_at(tensor, test_case.tgt_w, test_case.tgt_h, plane, x, y) * 255.0f;
          // Checked apart from the comparison below, whose tolerance of a whole level would let an
          // unrounded value pass.
          ASSERT_EQ(value, std::floor(value + 0.5f)) << "whole values after rounding";
          ASSERT_NEAR(value, reference.pixels[reference.offset(x, y) + plane], tolerance)
              << plane << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST_F(ResizeKernelTest, NormalisesPerChannelAndWritesBgrPlanes) {
  // One pixel enlarged to 2 × 2 gives four equal values in each plane, so the planes start at 0, 4
  // and 8. Blue comes first: (0 - 0.406) / 0.225 = -1.8044. Green follows with (0 - 0.456) / 0.224
  // = -2.0357, and red is last with (1 - 0.485) / 0.229 = 2.2489. Mixing up planes or statistics
  // would change at least one of them.
  const RgbImage red{1, 1, {255, 0, 0}};
  const std::vector<float> tensor = run(red, 2, 2, true, kImagenetStats, Interpolation::Bilinear, false);
  for (std::uint32_t index = 0; index < 4; ++index) {
    EXPECT_FLOAT_EQ(tensor[index], -1.8044444f);
    EXPECT_FLOAT_EQ(tensor[4 + index], -2.0357143f);
    EXPECT_FLOAT_EQ(tensor[8 + index], 2.2489083f);
  }
}

TEST_F(ResizeKernelTest, OnlyExactUnitStatisticsTakeTheUnitPath) {
  // 255 / 255 divided by 1.0000001 is the float just below 1.
  const NormalizeStats almost_unit{{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0000001f}};
  // Guards the test itself: if the divisor rounded to 1, both runs below would expect the same
  // values and prove nothing.
  ASSERT_NE(1.0f / 1.0000001f, 1.0f);
  const RgbImage white{1, 1, {255, 255, 255}};
  // One channel off by the last bit is enough to need the division. A unit check with a tolerance
  // would give 1.0 in the third plane and fail here.
  EXPECT_EQ(run(white, 1, 1, false, almost_unit, Interpolation::Bilinear, false),
            (std::vector<float>{1.0f, 1.0f, 1.0f / 1.0000001f}));
  EXPECT_EQ(run(white, 1, 1, false, kUnitStats, Interpolation::Bilinear, false),
            (std::vector<float>{1.0f, 1.0f, 1.0f}));
}

TEST_F(ResizeKernelTest, RefusesNearestNeighbour) {
  auto tensor = resize_gpu_with_rounding(*stream_, *kernel_, upload(testing::probe_image(4, 4)), 2, 2, false,
                                         kUnitStats, Interpolation::Nearest, false);
  // The error may be read only from a failed result, so this has to stop the test if the resize
  // succeeded.
  ASSERT_FALSE(tensor);
  EXPECT_EQ(tensor.error().display(),
            "Invalid manifest: nearest classifier resize is routed through the shared host reference path");
}

}  // namespace
}  // namespace quorvel::resize
