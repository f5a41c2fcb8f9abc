// The classifier runner's "resize_crop" preparation end to end on the stand-in
// device. A probe classifier whose logits are its own 12 × 10 input tensor
// (scaled by 1/64, read back through sigmoid) shows the prepared tensor of
// non-square images, raw or from a JPEG file; the expectation is built from
// the host reference resizers and a pre-crop, resized size and centre-crop
// corner given by hand, on the kernel path, the host path and through the
// host round trip. Also: settings that cannot give the input size, and the
// host path's failed upload.
#include "quorvel/gpu/models/classifier.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "models_test_support.h"
#include "quorvel/core/preprocess/preprocess_decode.h"
#include "quorvel/core/preprocess/preprocess_filtered_resize.h"
#include "quorvel/core/preprocess/preprocess_resize.h"
#include "scoped_environment.h"

namespace quorvel {
namespace {

using testing::test_context;
using testing::test_request;

constexpr std::uint32_t kInputWidth = 12;
constexpr std::uint32_t kInputHeight = 10;
constexpr std::size_t kTensorLength = std::size_t{3} * kInputWidth * kInputHeight;
constexpr double kProbeScale = 64.0;  // the probe's logits are its input divided by this
constexpr const char* kRoundTrip = "QUORVEL_ENGINE_GPU_CLASSIFIER_HOST_ROUNDTRIP";

// How the picture reaches the runner: raw pixels, packed RGB or BGRA with
// padding at the end of every row, or the 37 × 23 JPEG file of the fixtures.
enum class SourceForm { PackedRgb, PaddedBgra, JpegFile };

// Where the preparation runs; on the host the normalisation constants follow
// the plane, in the kernels they follow the colour.
enum class PreparedOn { Kernel, Host };

struct Window {
  std::uint32_t x;
  std::uint32_t y;
  std::uint32_t width;
  std::uint32_t height;
};

// Red rises to the right and green downwards, so a shifted window shows even
// after strong averaging; blue changes from pixel to pixel.
RgbImage gradient_picture(ImageSize size) {
  const auto [width, height] = size;
  RgbImage picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = picture.pixels.data() + picture.offset(x, y);
      pixel[0] = static_cast<std::uint8_t>(x * 255 / std::max(width - 1, 1u));
      pixel[1] = static_cast<std::uint8_t>(y * 255 / std::max(height - 1, 1u));
      pixel[2] = static_cast<std::uint8_t>((x * y * 7 + 200) % 256);
    }
  }
  return picture;
}

std::filesystem::path jpeg_file() { return testing::fixtures_dir() / "prep_landscape.JPG"; }

// The pixels the runner should see: a probe picture, or the file decoded on the host.
Result<RgbImage> picture_of(SourceForm form, ImageSize size) {
  if (form == SourceForm::JpegFile) return preprocess::decode_to_rgb(jpeg_file());
  return gradient_picture(size);
}

ImageInput input_of(const RgbImage& picture, SourceForm form) {
  if (form == SourceForm::JpegFile) return jpeg_file();
  if (form == SourceForm::PackedRgb) {
    return RawImage{picture.pixels, picture.width, picture.height, picture.width * 3, PixelFormat::Rgb};
  }
  const std::uint32_t stride = picture.width * 4 + 8;
  std::vector<std::uint8_t> data(std::size_t{stride} * picture.height, 0xEE);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const std::uint8_t* rgb = picture.pixels.data() + picture.offset(x, y);
      std::uint8_t* bgra = data.data() + std::size_t{y} * stride + std::size_t{x} * 4;
      bgra[0] = rgb[2];
      bgra[1] = rgb[1];
      bgra[2] = rgb[0];
      bgra[3] = 0x7F;
    }
  }
  return RawImage{std::move(data), picture.width, picture.height, stride, PixelFormat::Bgra};
}

RgbImage reference_resize(const RgbImage& source, ImageSize size, Interpolation interpolation) {
  switch (interpolation) {
    case Interpolation::Nearest: return preprocess::resize_torch_nearest(source, size.first, size.second).value();
    case Interpolation::Cv2Bilinear: return preprocess::resize_cv2_bilinear(source, size.first, size.second);
    case Interpolation::Bilinear:
      return preprocess::resize_filtered(source, size.first, size.second, preprocess::ResampleFilter::Triangle);
    case Interpolation::Bicubic:
      return preprocess::resize_filtered(source, size.first, size.second, preprocess::ResampleFilter::CatmullRom);
    case Interpolation::Lanczos:
      return preprocess::resize_filtered(source, size.first, size.second, preprocess::ResampleFilter::Lanczos3);
  }
  return source;
}

struct Constants {
  std::array<float, 3> mean;
  std::array<float, 3> std;
};

Constants constants_of(Normalization normalization) {
  switch (normalization) {
    case Normalization::Imagenet: return {{0.485f, 0.456f, 0.406f}, {0.229f, 0.224f, 0.225f}};
    case Normalization::None: return {{0.0f, 0.0f, 0.0f}, {1.0f / 255.0f, 1.0f / 255.0f, 1.0f / 255.0f}};
    case Normalization::Unit: break;
  }
  return {{0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};
}

// The input-sized image `kept` as the tensor the model should receive, with
// the allowed difference of each value.
struct ExpectedTensor {
  std::vector<float> values;
  std::vector<float> tolerance;
};

ExpectedTensor expected_tensor(const RgbImage& kept, Normalization normalization, bool bgr, PreparedOn where,
                               float levels) {
  const Constants constants = constants_of(normalization);
  ExpectedTensor expected{std::vector<float>(kTensorLength), std::vector<float>(kTensorLength)};
  for (std::size_t plane = 0; plane < 3; ++plane) {
    const std::size_t colour = bgr ? 2 - plane : plane;
    const std::size_t constant = where == PreparedOn::Host ? plane : colour;
    for (std::uint32_t y = 0; y < kInputHeight; ++y) {
      for (std::uint32_t x = 0; x < kInputWidth; ++x) {
        const float value = kept.pixels[kept.offset(x, y) + colour];
        const std::size_t index = (plane * kInputHeight + y) * kInputWidth + x;
        expected.values[index] = (value / 255.0f - constants.mean[constant]) / constants.std[constant];
        // 5e-4 covers reading the value back through the logistic function.
        expected.tolerance[index] = levels / 255.0f / constants.std[constant] + 5e-4f;
      }
    }
  }
  return expected;
}

// The probe's input tensor, indexed like it, read back from all its classes.
std::vector<float> probe_tensor(const std::vector<Classification>& classes) {
  std::vector<float> tensor(kTensorLength, NAN);
  for (const Classification& found : classes) {
    const double p = found.confidence;
    tensor.at(found.label_id) = static_cast<float>(std::log(p / (1.0 - p)) * kProbeScale);
  }
  return tensor;
}

ModelManifest probe_manifest(const ResizeCropConfig& settings) {
  ModelManifest manifest = testing::image_manifest("cls-rc", "prep_classifier_probe.onnx", {preprocess::ResizeCrop{}},
                                                   {postprocess::Sigmoid{}}, {kInputWidth, kInputHeight});
  manifest.resize_crop = settings;
  return manifest;
}

ResizeCropConfig shorter_side(std::uint32_t side, bool pre_crop_square) {
  return {{side, 0}, pre_crop_square, ResizeMode::ShorterSide, true};
}

ResizeCropConfig exact(std::uint32_t width, std::uint32_t height, bool center_crop) {
  return {{width, height}, false, ResizeMode::Exact, center_crop};
}

TEST(ModelsClassifierResizeCropTest, TensorIsTheResizedPreCropCutAtTheCentreCropWindow) {
  struct Case {
    const char* name;
    ImageSize source;
    SourceForm form;
    ResizeCropConfig settings;
    std::optional<Interpolation> interpolation;
    Normalization normalization;
    bool bgr;
    // Worked out by hand: the pre-crop, the resized size and the kept corner.
    Window pre_crop;
    ImageSize resized;
    ImageSize corner;
    PreparedOn where;
  };
  // clang-format off
  const std::vector<Case> cases = {
      // 37 × 13 / 23 = 20.9 → 20; the height difference of 3 halves to even 2.
      {"landscape shorter side, bilinear", {37, 23}, SourceForm::PackedRgb, shorter_side(13, false),
       Interpolation::Bilinear, Normalization::Unit, false, {0, 0, 37, 23}, {20, 13}, {4, 2}, PreparedOn::Kernel},
      // A width difference of 1 halves to even 0.
      {"portrait shorter side, unset interpolation", {23, 37}, SourceForm::PaddedBgra, shorter_side(13, false),
       std::nullopt, Normalization::Imagenet, true, {0, 0, 23, 37}, {13, 20}, {0, 5}, PreparedOn::Kernel},
      {"landscape square pre-crop, lanczos", {37, 23}, SourceForm::PackedRgb, shorter_side(13, true),
       Interpolation::Lanczos, Normalization::None, false, {7, 0, 23, 23}, {13, 13}, {0, 2}, PreparedOn::Kernel},
      {"portrait square pre-crop, cv2 bilinear", {23, 37}, SourceForm::PackedRgb, shorter_side(13, true),
       Interpolation::Cv2Bilinear, Normalization::Imagenet, false, {0, 7, 23, 23}, {13, 13}, {0, 2},
       PreparedOn::Kernel},
      // 9 × 12 / 6 = 18: the small image is enlarged before the cut.
      {"small landscape enlarged, bilinear", {9, 6}, SourceForm::PackedRgb, shorter_side(12, false),
       Interpolation::Bilinear, Normalization::Unit, true, {0, 0, 9, 6}, {18, 12}, {3, 1}, PreparedOn::Kernel},
      // 25 source columns per resized column: the filters take their whole wide windows.
      {"panorama shrunk hard, lanczos", {400, 90}, SourceForm::PackedRgb, exact(16, 12, true),
       Interpolation::Lanczos, Normalization::Unit, false, {0, 0, 400, 90}, {16, 12}, {2, 1}, PreparedOn::Kernel},
      // 75 source columns per resized column: a Lanczos window of 450 taps.
      {"long strip shrunk harder, lanczos", {1200, 60}, SourceForm::PackedRgb, exact(16, 12, true),
       Interpolation::Lanczos, Normalization::Unit, false, {0, 0, 1200, 60}, {16, 12}, {2, 1}, PreparedOn::Kernel},
      {"landscape exact size, bicubic", {37, 23}, SourceForm::PaddedBgra, exact(15, 11, true),
       Interpolation::Bicubic, Normalization::Imagenet, true, {0, 0, 37, 23}, {15, 11}, {2, 0}, PreparedOn::Host},
      // Differences of 3 and 5 both halve to even 2.
      {"portrait square pre-crop, nearest", {23, 37}, SourceForm::PackedRgb, shorter_side(15, true),
       Interpolation::Nearest, Normalization::None, true, {0, 7, 23, 23}, {15, 15}, {2, 2}, PreparedOn::Host},
      // A camera file: decoded on the device for the kernels, again on the host for the host path.
      {"jpeg file shorter side, bilinear", {37, 23}, SourceForm::JpegFile, shorter_side(13, false),
       Interpolation::Bilinear, Normalization::Imagenet, false, {0, 0, 37, 23}, {20, 13}, {4, 2}, PreparedOn::Kernel},
      {"jpeg file square pre-crop, bicubic", {37, 23}, SourceForm::JpegFile, shorter_side(13, true),
       Interpolation::Bicubic, Normalization::Imagenet, false, {7, 0, 23, 23}, {13, 13}, {0, 2}, PreparedOn::Host},
      {"landscape exact input size, bicubic", {37, 23}, SourceForm::PackedRgb, exact(12, 10, false),
       Interpolation::Bicubic, Normalization::Unit, false, {0, 0, 37, 23}, {12, 10}, {0, 0}, PreparedOn::Host},
  };
  // clang-format on
  JpegDecoder lent = testing::test_decoder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto picture = picture_of(c.form, c.source);
    ASSERT_TRUE(picture) << picture.error().display();
    const RgbImage pre_cropped = copy_region(*picture, c.pre_crop.x, c.pre_crop.y, c.pre_crop.width, c.pre_crop.height);
    const Interpolation interpolation = c.interpolation.value_or(Interpolation::Bilinear);
    const RgbImage kept = copy_region(reference_resize(pre_cropped, c.resized, interpolation), c.corner.first,
                                      c.corner.second, kInputWidth, kInputHeight);
    // Only the filters run unrounded in the kernel; the reference rounds to bytes.
    const bool unrounded = c.where == PreparedOn::Kernel && interpolation != Interpolation::Cv2Bilinear;
    const ExpectedTensor expected = expected_tensor(kept, c.normalization, c.bgr, c.where, unrounded ? 0.501f : 0.0f);

    ModelManifest manifest = probe_manifest(c.settings);
    manifest.interpolation = c.interpolation;
    manifest.normalization = c.normalization;
    manifest.channel_order = c.bgr ? ChannelOrder::Bgr : ChannelOrder::Rgb;
    auto model = testing::load_runner<ClassifierModel>(manifest);
    ASSERT_NE(model, nullptr);
    const std::optional<std::string> round_trips[] = {std::nullopt, "1"};
    for (const std::optional<std::string>& round_trip : round_trips) {
      SCOPED_TRACE(round_trip ? "host round trip" : "device memory");
      const testing::ScopedEnvironment environment(kRoundTrip, round_trip);
      auto result =
          model->classify(test_request(&lent), input_of(*picture, c.form), static_cast<std::uint32_t>(kTensorLength));
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_EQ(result->image_size, c.source);
      ASSERT_EQ(result->classifications.size(), kTensorLength);
      const std::vector<float> actual = probe_tensor(result->classifications);
      for (std::size_t i = 0; i < kTensorLength; ++i) {
        ASSERT_NEAR(actual[i], expected.values[i], expected.tolerance[i])
            << "plane " << i / (kInputWidth * kInputHeight) << " at " << i % kInputWidth << ","
            << i / kInputWidth % kInputHeight;
      }
    }
  }
}

TEST(ModelsClassifierResizeCropTest, SettingsThatCannotGiveTheInputSizeAreRefusedOnEitherPath) {
  struct Case {
    const char* name;
    std::optional<ResizeCropConfig> settings;
    Interpolation interpolation;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no settings", std::nullopt, Interpolation::Bilinear,
       "Invalid manifest: ClassifierModel::classify: manifest 'cls-rc' uses preprocess method 'resize_crop' but "
       "carries no [resize_crop] config"},
      {"kernel, too small to cut", shorter_side(9, false), Interpolation::Bilinear,
       "Invalid manifest: resize_crop: resized 15x9 is smaller than center_crop target 12x10"},
      {"host, too small to cut", shorter_side(9, false), Interpolation::Bicubic,
       "Invalid manifest: resize_crop: resized height 9 is smaller than center-crop target 10"},
      {"kernel, no centre crop", exact(13, 10, false), Interpolation::Lanczos,
       "Invalid manifest: resize_crop produced 13x10 but model input_size is 12x10 (set center_crop=true, or "
       "resize_size to match input_size)"},
      {"host, no centre crop", exact(13, 10, false), Interpolation::Nearest,
       "Invalid manifest: resize_crop produced 13x10 but model input_size is 12x10 (set center_crop=true, or "
       "resize_size to match input_size)"},
  };
  JpegDecoder lent = testing::test_decoder();
  const ImageInput picture = input_of(gradient_picture({15, 9}), SourceForm::PackedRgb);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelManifest manifest = probe_manifest(ResizeCropConfig{});
    manifest.resize_crop = c.settings;
    manifest.interpolation = c.interpolation;
    auto model = testing::load_runner<ClassifierModel>(manifest);
    ASSERT_NE(model, nullptr);
    auto result = model->classify(test_request(&lent), picture, 1);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), c.expected);
  }
}

TEST(ModelsClassifierResizeCropTest, HostPathUploadFailureNamesTheBicubicUploadForEitherFilter) {
  JpegDecoder lent = testing::test_decoder();
  for (Interpolation interpolation : {Interpolation::Bicubic, Interpolation::Nearest}) {
    SCOPED_TRACE(std::string(debug_name(interpolation)));
    ModelManifest manifest = probe_manifest(shorter_side(13, false));
    manifest.interpolation = interpolation;
    auto model = testing::load_runner<ClassifierModel>(manifest);
    ASSERT_NE(model, nullptr);
    // The JPEG decodes on the device without a host-to-device copy, so the
    // host path's upload is the first copy to fail.
    const testing::ScopedEnvironment failing_copy("QUORVEL_STANDIN_CUDA_FAIL",
                                                  "cuMemcpyHtoDAsync_v2:CUDA_ERROR_ILLEGAL_ADDRESS");
    auto result = model->classify(test_request(&lent), jpeg_file(), 1);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              "ONNX Runtime error: bicubic resize_crop host-to-device upload: CUDA_ERROR_ILLEGAL_ADDRESS (an illegal "
              "memory access was encountered)");
  }
}

}  // namespace
}  // namespace quorvel
