// Raw pixel buffers and host-decoded bytes uploaded as device images.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "kernel_test_support.h"
#include "pages_between_asks.h"
#include "quorvel/core/image/image_decode.h"
#include "quorvel/core/image/image_encode.h"
#include "quorvel/gpu/decode/host_upload.h"
#include "scoped_environment.h"

namespace quorvel::decode {
namespace {

// The device stream and read_image used by the tests come from the base fixture.
class HostUploadTest : public testing::GpuImageTest {};

// Each case goes through raw_to_gpu and is read back from the device. In the bgra case 10, 20, 30,
// 40 comes back as 30, 20, 10: first and third bytes swap and the fourth is dropped. The padded
// bgr case has stride 4 for a 3-byte row, so the fourth byte of each row must not reach the
// picture.
TEST_F(HostUploadTest, RawPixelsAreCheckedInOrderAndRepackedToRgb) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> data;
    std::uint32_t width, height, stride;
    PixelFormat format;
    // The alternative held here decides what is expected: pixels mean success, a string means that
    // exact error text.
    std::variant<RgbImage, std::string> expected;
  };
  // clang-format off
  const Case cases[] = {
      {"bgra", {10, 20, 30, 40, 50, 60, 70, 80}, 2, 1, 8, PixelFormat::Bgra, RgbImage{2, 1, {30, 20, 10, 70, 60, 50}}},
      {"rgba", {10, 20, 30, 40, 50, 60, 70, 80}, 2, 1, 8, PixelFormat::Rgba, RgbImage{2, 1, {10, 20, 30, 50, 60, 70}}},
      {"bgr with row padding", {1, 2, 3, 0, 4, 5, 6, 0}, 1, 2, 4, PixelFormat::Bgr, RgbImage{1, 2, {3, 2, 1, 6, 5, 4}}},
      {"rgb packed", {1, 2, 3, 4, 5, 6}, 2, 1, 6, PixelFormat::Rgb, RgbImage{2, 1, {1, 2, 3, 4, 5, 6}}},
      {"stride too small", {10, 20, 30, 40, 50, 60, 70}, 2, 1, 7, PixelFormat::Bgra,
       std::string("Invalid stride: stride (7) must be >= width (2) * bytes_per_pixel (4)")},
      {"every row counted at full stride", std::vector<std::uint8_t>(23), 4, 2, 12, PixelFormat::Rgb,
       std::string("Failed to decode image: Raw buffer too small: 23 < expected 24")},
      {"zero width before the stride", {}, 0, 2, 0, PixelFormat::Rgb,
       std::string("Failed to decode image: Raw image has zero width or height")},
      {"zero height", {1, 2, 3}, 1, 0, 3, PixelFormat::Rgb,
       std::string("Failed to decode image: Raw image has zero width or height")},
  };
  // clang-format on
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    auto image =
        raw_to_gpu(*stream_, test_case.data, test_case.width, test_case.height, test_case.stride, test_case.format);
    if (const auto* expected = std::get_if<RgbImage>(&test_case.expected)) {
      // The assertion comes before the dereference, so a failed upload ends the test with its
      // error text instead of reading a missing image.
      ASSERT_TRUE(image) << image.error().display();
      EXPECT_EQ(read_image(*image), *expected);
    } else {
      ASSERT_FALSE(image);
      EXPECT_EQ(image.error().display(), std::get<std::string>(test_case.expected));
    }
  }
}

TEST_F(HostUploadTest, UploadFailuresNameTheirStep) {
  struct Case {
    const char* injected;
    const char* raw_error;
    const char* fallback_error;
  };
  // The byte counts are the sizes of the RGB pictures: 1 x 1 x 3 = 3 for the raw pixel, and 2553 =
  // 851 pixels x 3 for the PNG. The synchronize step has a different name on each path, which
  // shows which of them failed.
  const Case cases[] = {
      // Device memory that runs out reads as host memory does, naming the bytes.
      {"cuMemAlloc_v2:CUDA_ERROR_OUT_OF_MEMORY", "out of memory: 3 bytes could not be allocated",
       "out of memory: 2553 bytes could not be allocated"},
      {"cuStreamSynchronize:CUDA_ERROR_LAUNCH_FAILED",
       "ONNX Runtime error: synchronize (raw): CUDA_ERROR_LAUNCH_FAILED (unspecified launch failure)",
       "ONNX Runtime error: stream.synchronize: CUDA_ERROR_LAUNCH_FAILED (unspecified launch failure)"},
  };
  const std::vector<std::uint8_t> pixels{1, 2, 3};
  const std::vector<std::uint8_t> png = testing::read_fixture("host_images/rgb8_odd.png");
  for (const Case& test_case : cases) {
    // It stays in scope for both uploads below, so each meets the same injected failure.
    const quorvel::testing::ScopedEnvironment failure("QUORVEL_STANDIN_CUDA_FAIL", test_case.injected);
    auto raw = raw_to_gpu(*stream_, pixels, 1, 1, 3, PixelFormat::Rgb);
    ASSERT_FALSE(raw);
    EXPECT_EQ(raw.error().display(), test_case.raw_error);
    // The PNG is decoded on the host before device memory is requested, which is why the error can
    // name the decoded size.
    auto fallback = decode_via_cpu_fallback(*stream_, png);
    ASSERT_FALSE(fallback);
    EXPECT_EQ(fallback.error().display(), test_case.fallback_error);
  }
}

TEST_F(HostUploadTest, HostFallbackUploadsTheHostDecodersPixels) {
  const std::vector<std::uint8_t> png = testing::read_fixture("host_images/rgb8_odd.png");
  // The host decoder's own output serves as the reference, so no pixel values need to be written
  // down here.
  auto reference = image::decode(png);
  ASSERT_TRUE(reference) << reference.error().display();
  auto image = decode_via_cpu_fallback(*stream_, png);
  ASSERT_TRUE(image) << image.error().display();
  EXPECT_EQ(read_image(*image), *reference);

  const std::vector<std::uint8_t> garbage{1, 2, 3, 4};
  auto failed = decode_via_cpu_fallback(*stream_, garbage);
  ASSERT_FALSE(failed);
  // Whole errors are compared, not only their text: the fallback must hand on the decoder's error
  // unchanged.
  EXPECT_EQ(failed.error(), image::decode(garbage).error());
}

TEST_F(HostUploadTest, ALargeImageIsDecodedAndUploadedBetweenAsks) {
  // 4096 x 2048: a small file, 25 MB decoded and as much on the device; the
  // work between two asks touches a few MiB of it.
  const RgbaImage flat{4096, 2048, std::vector<std::uint8_t>(std::size_t{4096} * 2048 * 4, 90)};
  // Encoding happens before the measurement starts, so the pages it touches are not counted.
  const Result<std::vector<std::uint8_t>> png = image::encode_png(flat);
  ASSERT_TRUE(png) << png.error().display();
  bool uploaded = false;
  // The helper returns the page count, so the outcome of the upload leaves the lambda through a
  // captured flag.
  const std::uint64_t pages = quorvel::testing::most_pages_between_asks(
      [&] { uploaded = decode_via_cpu_fallback(*stream_, *png).has_value(); });
  // An upload that failed early would touch few pages and meet the limit below, so success is
  // checked as well.
  EXPECT_TRUE(uploaded);
  // With 4 KiB pages the limit is 4 MiB, while the decoded picture alone (4096 x 2048 x 3 bytes)
  // fills 6144 pages.
  EXPECT_LE(pages, 1024u);
}

}  // namespace
}  // namespace quorvel::decode
