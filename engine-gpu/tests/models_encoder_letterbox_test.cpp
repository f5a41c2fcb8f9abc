// The image encoder runner's "letterbox" preparation end to end on the
// stand-in device. A probe encoder whose vector is its own 12 × 10 input
// tensor shows where a non-square image lands in the canvas, how it is
// resized, the border's value, the plane order, and that the normalisation
// setting has no say; the expectation is built from the host reference
// resizers and a resized size and border given by hand.
#include "quorvel/gpu/models/encoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "kernel_test_support.h"
#include "models_test_support.h"
#include "quorvel/core/preprocess/preprocess_filtered_resize.h"
#include "quorvel/core/preprocess/preprocess_resize.h"

namespace quorvel {
namespace {

using testing::test_context;
using testing::test_request;

constexpr std::uint32_t kCanvasWidth = 12;
constexpr std::uint32_t kCanvasHeight = 10;
constexpr std::size_t kTensorLength = std::size_t{3} * kCanvasWidth * kCanvasHeight;

ModelManifest probe_manifest() {
  ModelManifest manifest = testing::image_manifest("enc-lb", "prep_encoder_probe.onnx", {preprocess::Letterbox{}},
                                                   {postprocess::Embedding{false}}, {kCanvasWidth, kCanvasHeight});
  manifest.embedding_version = "v1";
  manifest.embedding_metric = EmbeddingMetric::Dot;
  manifest.onnx_sha256 = std::string(64, 'b');
  return manifest;
}

RawImage raw_from(const RgbImage& picture) {
  return RawImage{picture.pixels, picture.width, picture.height, picture.width * 3, PixelFormat::Rgb};
}

// The canvas: `resized` at `corner`, every other value `pad_value`; planes
// R, G, B or, with `bgr`, B, G, R; pixels divided by 255 only.
std::vector<float> expected_canvas(const RgbImage& resized, ImageSize corner, float pad_value, bool bgr) {
  std::vector<float> canvas(kTensorLength, pad_value);
  for (std::size_t plane = 0; plane < 3; ++plane) {
    const std::size_t colour = bgr ? 2 - plane : plane;
    for (std::uint32_t y = 0; y < resized.height; ++y) {
      for (std::uint32_t x = 0; x < resized.width; ++x) {
        const std::size_t index = (plane * kCanvasHeight + corner.second + y) * kCanvasWidth + corner.first + x;
        canvas[index] = resized.pixels[resized.offset(x, y) + colour] / 255.0f;
      }
    }
  }
  return canvas;
}

TEST(ModelsEncoderLetterboxTest, ImageLandsResizedInTheMiddleOfThePaddedCanvas) {
  struct Case {
    const char* name;
    ImageSize source;
    std::optional<Interpolation> interpolation;
    std::optional<float> pad_value;
    Normalization normalization;
    bool bgr;
    // Worked out by hand: the resized size and its top-left corner in the canvas.
    ImageSize resized;
    ImageSize corner;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"landscape at its own scale", {12, 6}, std::nullopt, 0.5f, Normalization::Unit, false, {12, 6}, {0, 2}},
      // 7 spare columns: 3 on the left, 4 on the right; no pad value gives 0.
      {"portrait at its own scale", {5, 10}, Interpolation::Bilinear, std::nullopt, Normalization::Imagenet, true,
       {5, 10}, {3, 0}},
      // Scale 12/37: 23 rows become round(7.46) = 7, the odd spare row goes below.
      {"landscape shrunk, triangle", {37, 23}, Interpolation::Bilinear, 0.25f, Normalization::Imagenet, false,
       {12, 7}, {0, 1}},
      // Scale 10/37: 23 columns become round(6.22) = 6.
      {"portrait shrunk, cv2 bilinear", {23, 37}, Interpolation::Cv2Bilinear, 1.0f, Normalization::Unit, true,
       {6, 10}, {3, 0}},
      // Ten source pixels per canvas pixel: every tap of the triangle's 21-wide window counts.
      {"large landscape shrunk tenfold, triangle", {120, 60}, Interpolation::Bilinear, 0.5f, Normalization::Unit,
       false, {12, 6}, {0, 2}},
      {"small landscape enlarged, triangle", {6, 4}, std::nullopt, 0.5f, Normalization::Unit, false, {12, 8}, {0, 1}},
  };
  // clang-format on
  JpegDecoder lent = testing::test_decoder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RgbImage picture = testing::probe_image(c.source.first, c.source.second);
    const bool cv2 = c.interpolation == Interpolation::Cv2Bilinear;
    const RgbImage resized = cv2 ? preprocess::resize_cv2_bilinear(picture, c.resized.first, c.resized.second)
                                 : preprocess::resize_filtered(picture, c.resized.first, c.resized.second,
                                                               preprocess::ResampleFilter::Triangle);
    const std::vector<float> expected = expected_canvas(resized, c.corner, c.pad_value.value_or(0.0f), c.bgr);
    // The triangle filter runs unrounded in the kernel; the reference rounds to bytes.
    const bool same_size = c.resized == c.source;
    const float tolerance = cv2 || same_size ? 1e-6f : 0.501f / 255.0f;

    ModelManifest manifest = probe_manifest();
    manifest.interpolation = c.interpolation;
    manifest.pad_value = c.pad_value;
    manifest.normalization = c.normalization;
    manifest.channel_order = c.bgr ? ChannelOrder::Bgr : ChannelOrder::Rgb;
    auto model = testing::load_runner<EncoderModel>(manifest);
    ASSERT_NE(model, nullptr);
    auto result = model->embed(test_request(&lent), raw_from(picture));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->image_width, c.source.first);
    EXPECT_EQ(result->image_height, c.source.second);
    ASSERT_EQ(result->vector.size(), kTensorLength);
    for (std::size_t i = 0; i < kTensorLength; ++i) {
      ASSERT_NEAR(result->vector[i], expected[i], tolerance)
          << "plane " << i / (kCanvasWidth * kCanvasHeight) << " at " << i % kCanvasWidth << ","
          << i / kCanvasWidth % kCanvasHeight;
    }
  }
}

TEST(ModelsEncoderLetterboxTest, InterpolationsWithoutALetterboxKernelAreRefused) {
  JpegDecoder lent = testing::test_decoder();
  for (Interpolation interpolation : {Interpolation::Nearest, Interpolation::Bicubic, Interpolation::Lanczos}) {
    SCOPED_TRACE(std::string(debug_name(interpolation)));
    ModelManifest manifest = probe_manifest();
    manifest.interpolation = interpolation;
    auto model = testing::load_runner<EncoderModel>(manifest);
    ASSERT_NE(model, nullptr);
    auto result = model->embed(test_request(&lent), raw_from(testing::probe_image(7, 5)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              "Invalid manifest: GPU letterbox supports interpolation 'bilinear' or 'cv2_bilinear', got " +
                  std::string(debug_name(interpolation)));
  }
}

}  // namespace
}  // namespace quorvel
