// The letterbox step on the stand-in driver: geometry, border, exact copies at
// scale 1, and agreement with the host reference resizers when shrinking.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "kernel_test_support.h"
#include "quorvel/core/preprocess/preprocess_filtered_resize.h"
#include "quorvel/core/preprocess/preprocess_resize.h"
#include "quorvel/gpu/kernels/letterbox.h"

namespace quorvel::letterbox {
namespace {

using testing::tensor_at;

TEST(LetterboxGeometryTest, PlacesTheResizedImageInTheMiddleOfTheCanvas) {
  struct Case {
    std::uint32_t src_w, src_h, tgt_w, tgt_h;
    LetterboxGeometry expected;
  };
  const Case cases[] = {
      {1280, 960, 1280, 1280, {1.0f, 1280, 960, 0.0f, 160.0f}},
      {1281, 960, 640, 640, {640.0f / 1281.0f, 640, 480, 0.0f, 80.0f}},
      // An odd remainder: 80 rows on top, 81 at the bottom.
      {640, 479, 640, 640, {1.0f, 640, 479, 0.0f, 80.0f}},
      {960, 1280, 640, 640, {0.5f, 480, 640, 80.0f, 0.0f}},
      // A sliver never shrinks to nothing.
      {5000, 1, 100, 100, {0.02f, 100, 1, 0.0f, 49.0f}},
  };
  for (const Case& test_case : cases) {
    EXPECT_EQ(letterbox_geometry(test_case.src_w, test_case.src_h, test_case.tgt_w, test_case.tgt_h),
              test_case.expected)
        << test_case.src_w << "x" << test_case.src_h;
  }
}

// A horizontal ramp in every channel, so a filter window that is cut on one
// side moves the values visibly.
RgbImage ramp_image(std::uint32_t width, std::uint32_t height) {
  RgbImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const auto value = static_cast<std::uint8_t>(x * 255 / (width - 1));
      std::uint8_t* pixel = image.pixels.data() + image.offset(x, y);
      pixel[0] = value;
      pixel[1] = static_cast<std::uint8_t>(255 - value);
      pixel[2] = static_cast<std::uint8_t>((value + y * 40) % 256);
    }
  }
  return image;
}

class LetterboxKernelTest : public testing::GpuImageTest {
 protected:
  void SetUp() override {
    GpuImageTest::SetUp();
    auto kernel = kernels::LetterboxKernel::compile(context_);
    ASSERT_TRUE(kernel) << kernel.error().display();
    kernel_.emplace(std::move(*kernel));
  }

  LetterboxedTensor run(const RgbImage& source, std::uint32_t tgt_w, std::uint32_t tgt_h, float pad_value,
                        Interpolation interpolation) {
    auto result = letterbox_gpu(*stream_, *kernel_, upload(source), tgt_w, tgt_h, pad_value, false, interpolation);
    EXPECT_TRUE(result) << result.error().display();
    return std::move(result).value();
  }

  // Every border value is exactly `pad_value`; every inside value passes `check_inside`.
  void check_canvas(
      const LetterboxedTensor& result, float pad_value,
      const std::function<void(std::uint32_t plane, std::uint32_t xi, std::uint32_t yi, float value)>& check_inside) {
    const PreprocessMeta& meta = result.meta;
    const LetterboxGeometry geometry = letterbox_geometry(meta.orig_w, meta.orig_h, meta.input_w, meta.input_h);
    const auto pad_x = static_cast<std::uint32_t>(geometry.pad_x);
    const auto pad_y = static_cast<std::uint32_t>(geometry.pad_y);
    const std::vector<float> tensor = read_back<float>(result.tensor);
    for (std::uint32_t plane = 0; plane < 3; ++plane) {
      for (std::uint32_t y = 0; y < meta.input_h; ++y) {
        for (std::uint32_t x = 0; x < meta.input_w; ++x) {
          const float value = tensor_at(tensor, meta.input_w, meta.input_h, plane, x, y);
          const bool inside = x >= pad_x && x < pad_x + geometry.new_w && y >= pad_y && y < pad_y + geometry.new_h;
          if (inside) {
            check_inside(plane, x - pad_x, y - pad_y, value);
          } else {
            ASSERT_EQ(value, pad_value) << "plane " << plane << " at " << x << "," << y;
          }
        }
      }
    }
  }

  std::optional<kernels::LetterboxKernel> kernel_;
};

TEST_F(LetterboxKernelTest, ScaleOneCopiesEachPixelExactly) {
  struct Case {
    RgbImage source;
    PreprocessMeta expected;
  };
  // One border row on top and two at the bottom; then one column left and two right.
  const Case cases[] = {
      {testing::probe_image(8, 5), {8, 5, 8, 8, 1.0f, 0.0f, 1.0f}},
      {testing::probe_image(5, 8), {5, 8, 8, 8, 1.0f, 1.0f, 0.0f}},
  };
  const float pad_value = 114.0f / 255.0f;
  for (const Case& test_case : cases) {
    for (const Interpolation interpolation : {Interpolation::Bilinear, Interpolation::Cv2Bilinear}) {
      SCOPED_TRACE(std::string(debug_name(interpolation)));
      const RgbImage& source = test_case.source;
      const LetterboxedTensor result = run(source, 8, 8, pad_value, interpolation);
      EXPECT_EQ(result.meta, test_case.expected);
      check_canvas(result, pad_value, [&](std::uint32_t plane, std::uint32_t xi, std::uint32_t yi, float value) {
        ASSERT_EQ(value, source.pixels[source.offset(xi, yi) + plane] / 255.0f) << xi << "," << yi;
      });
    }
  }
}

TEST_F(LetterboxKernelTest, ShrinkingMatchesTheHostReferenceResizers) {
  struct Case {
    const char* name;
    RgbImage source;
    std::uint32_t tgt_w, tgt_h;
  };
  const Case cases[] = {
      {"probe", testing::probe_image(50, 30), 20, 20},
      // 20× narrower: the triangle window spans about 42 source columns, all of
      // which count (a window cut at 16 taps shifts the ramp by several levels).
      {"strong downscale", ramp_image(400, 40), 20, 20},
      // Hundreds of blocks, the last row and column of them partial, shared out
      // over the driver's worker threads.
      {"many blocks", testing::probe_image(1283, 721), 419, 419},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const LetterboxGeometry geometry =
        letterbox_geometry(test_case.source.width, test_case.source.height, test_case.tgt_w, test_case.tgt_h);

    // The triangle filter is not rounded on the GPU; the host rounds to bytes.
    const RgbImage triangle = preprocess::resize_filtered(test_case.source, geometry.new_w, geometry.new_h,
                                                          preprocess::ResampleFilter::Triangle);
    check_canvas(run(test_case.source, test_case.tgt_w, test_case.tgt_h, 0.5f, Interpolation::Bilinear), 0.5f,
                 [&](std::uint32_t plane, std::uint32_t xi, std::uint32_t yi, float value) {
                   ASSERT_NEAR(value * 255.0f, triangle.pixels[triangle.offset(xi, yi) + plane], 0.501f)
                       << xi << "," << yi;
                 });

    const RgbImage cv2 = preprocess::resize_cv2_bilinear(test_case.source, geometry.new_w, geometry.new_h);
    check_canvas(run(test_case.source, test_case.tgt_w, test_case.tgt_h, 0.5f, Interpolation::Cv2Bilinear), 0.5f,
                 [&](std::uint32_t plane, std::uint32_t xi, std::uint32_t yi, float value) {
                   ASSERT_EQ(value, cv2.pixels[cv2.offset(xi, yi) + plane] / 255.0f) << xi << "," << yi;
                 });
  }
}

TEST_F(LetterboxKernelTest, RefusesFiltersOtherThanTheTwoBilinears) {
  const GpuRgbImage image = upload(testing::probe_image(4, 4));
  for (const Interpolation interpolation : {Interpolation::Nearest, Interpolation::Bicubic, Interpolation::Lanczos}) {
    auto result = letterbox_gpu(*stream_, *kernel_, image, 8, 8, 0.0f, false, interpolation);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              "Invalid manifest: GPU letterbox supports interpolation 'bilinear' or 'cv2_bilinear', got " +
                  std::string(debug_name(interpolation)));
  }
}

}  // namespace
}  // namespace quorvel::letterbox
