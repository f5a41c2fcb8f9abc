// The tiled-crop step on the stand-in driver: one-to-one copies, the padding
// of edge tiles and the refusal of crops larger than the target.
#include <gtest/gtest.h>

#include "kernel_test_support.h"
#include "quorvel/gpu/kernels/tiled_preprocess.h"

namespace quorvel::tiled_preprocess {
namespace {

using testing::tensor_at;

// Tiles are cut from an uploaded picture at their own size and padded to a fixed target, without
// any scaling. The expected tensor is worked out on the host from the source pixels, so every
// value, padding included, is compared exactly. The fixture compiles the kernel after the base
// class has opened the context and the stream.
class TiledPreprocessKernelTest : public testing::GpuImageTest {
 protected:
  void SetUp() override {
    GpuImageTest::SetUp();
    auto kernel = kernels::TiledPreprocessKernel::compile(context_);
    ASSERT_TRUE(kernel) << kernel.error().display();
    kernel_.emplace(std::move(*kernel));
  }

  std::optional<kernels::TiledPreprocessKernel> kernel_;
};

TEST_F(TiledPreprocessKernelTest, CopiesTheTileAndPadsBeyondTheImage) {
  struct Case {
    const char* name;
    // The crop is the part of the tile that lies within the image: from x = 10 only 12 - 10 = 2
    // columns remain, and from y = 5 only 8 - 5 = 3 rows.
    std::uint32_t tile_x, tile_y, crop_w, crop_h;
    NormalizeStats stats;
    bool bgr;
  };
  // A 12 × 8 image cut into 5 × 5 tiles.
  const Case cases[] = {
      {"inner tile", 3, 2, 5, 5, kImagenetStats, false},
      {"right edge tile", 10, 0, 2, 5, kImagenetStats, true},
      {"bottom edge tile, unit statistics", 5, 5, 5, 3, kUnitStats, false},
  };
  const RgbImage source = testing::probe_image(12, 8);
  const GpuRgbImage image = upload(source);
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    auto tensor = tiled_preprocess_gpu(*stream_, *kernel_, image, test_case.tile_x, test_case.tile_y, test_case.crop_w,
                                       test_case.crop_h, 5, 5, test_case.stats, test_case.bgr);
    ASSERT_TRUE(tensor) << tensor.error().display();
    const std::vector<float> values = read_back<float>(*tensor);
    for (std::uint32_t plane = 0; plane < 3; ++plane) {
      // With BGR order plane 0 takes channel 2. The mean and deviation follow the channel, not the
      // plane.
      const std::uint32_t channel = test_case.bgr ? 2 - plane : plane;
      const float mean = test_case.stats.mean[channel];
      const float std = test_case.stats.std[channel];
      for (std::uint32_t y = 0; y < 5; ++y) {
        for (std::uint32_t x = 0; x < 5; ++x) {
          const bool inside = x < test_case.crop_w && y < test_case.crop_h;
          // Padding is a black pixel that is normalised like the others, so with the ImageNet
          // statistics the red plane holds -0.485 / 0.229, about -2.118, and not 0. With unit
          // statistics it is 0.
          const float pixel =
              inside ? source.pixels[source.offset(test_case.tile_x + x, test_case.tile_y + y) + channel] : 0.0f;
          ASSERT_EQ(tensor_at(values, 5, 5, plane, x, y), (pixel / 255.0f - mean) / std)
              << plane << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST_F(TiledPreprocessKernelTest, RefusesACropLargerThanTheTarget) {
  const GpuRgbImage image = upload(testing::probe_image(12, 8));
  // The width alone is one too large, which shows that a single axis is enough for the refusal.
  auto tensor = tiled_preprocess_gpu(*stream_, *kernel_, image, 0, 0, 6, 5, 5, 5, kUnitStats, false);
  ASSERT_FALSE(tensor);
  EXPECT_EQ(tensor.error().display(),
            "ONNX Runtime error: tiled_preprocess_gpu: crop (6x5) exceeds target (5x5) \u2014 this kernel does not "
            "resize, only crop+pad");
}

}  // namespace
}  // namespace quorvel::tiled_preprocess
