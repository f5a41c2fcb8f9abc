/*
 * Brings an image to a model's input size through an optional square crop, a resize and an
 * optional centre crop. The sizes are settled first: the resized size is derived from the settings
 * and compared with the input size, and only then are pixels resampled. An empty source is
 * reported as an image error, while settings that cannot produce the input size are reported as
 * manifest errors.
 */
#include "quorvel/core/preprocess/preprocess_resize_crop.h"

#include <algorithm>
#include <string>

#include "quorvel/core/preprocess/preprocess_filtered_resize.h"
#include "quorvel/core/preprocess/preprocess_resize.h"
#include "quorvel/core/preprocess/preprocess_sizes.h"

namespace quorvel::preprocess {
namespace {

// Half of `difference`, ties to the even neighbour (1 → 0, 3 → 2, 5 → 2).
std::uint32_t half_to_even(std::uint32_t difference) {
  const std::uint32_t half = difference / 2;
  const bool tie = difference % 2 == 1;
  // An odd difference lies exactly between half and half + 1, and the even one of the two wins: 7
  // gives 3 and moves to 4, while 9 gives 4 and stays.
  return tie && half % 2 == 1 ? half + 1 : half;
}

// Where the centre crop starts in the resized image, or why it cannot be cut.
Result<ImageSize> centre_crop_offsets(ImageSize resized, ImageSize input_size) {
  // Both sides are compared before the subtraction below, which is unsigned and would wrap to a
  // huge offset.
  if (resized.first < input_size.first) {
    return QuorvelEngineError::invalid_manifest("resize_crop: resized width " + std::to_string(resized.first) +
                                                " is smaller than center-crop target " +
                                                std::to_string(input_size.first));
  }
  if (resized.second < input_size.second) {
    return QuorvelEngineError::invalid_manifest("resize_crop: resized height " + std::to_string(resized.second) +
                                                " is smaller than center-crop target " +
                                                std::to_string(input_size.second));
  }
  return ImageSize{half_to_even(resized.first - input_size.first), half_to_even(resized.second - input_size.second)};
}

// Needs non-zero sides in both sizes, which resize_crop_rgb checks beforehand; the nearest result
// is dereferenced without a test.
RgbImage resize_with(const RgbImage& source, ImageSize target, Interpolation interpolation) {
  switch (interpolation) {
    case Interpolation::Nearest:
      // Cannot fail: neither the source nor the target is empty here.
      return *resize_torch_nearest(source, target.first, target.second);
    case Interpolation::Cv2Bilinear: return resize_cv2_bilinear(source, target.first, target.second);
    case Interpolation::Bilinear: return resize_filtered(source, target.first, target.second, ResampleFilter::Triangle);
    case Interpolation::Bicubic:
      return resize_filtered(source, target.first, target.second, ResampleFilter::CatmullRom);
    case Interpolation::Lanczos: return resize_filtered(source, target.first, target.second, ResampleFilter::Lanczos3);
  }
  // Reached only by a value that matches no case above, which is then treated like Bilinear.
  return resize_filtered(source, target.first, target.second, ResampleFilter::Triangle);
}

}  // namespace

Result<RgbImage> resize_crop_rgb(const RgbImage& source, ImageSize input_size, const ResizeCropConfig& settings,
                                 Interpolation interpolation) {
  if (source.width == 0 || source.height == 0) {
    return QuorvelEngineError::image_decode("resize_crop requires a non-empty source image");
  }
  if (input_size.first == 0 || input_size.second == 0) {
    return QuorvelEngineError::invalid_manifest("resize_crop input_size dimensions must be > 0");
  }

  // Declared outside the branch because resize_source may refer to it until the resize is done.
  // Without the square crop it stays empty and the source is used without a copy.
  RgbImage cropped;
  if (settings.pre_crop_square) {
    // These offsets round down, unlike those of the final crop: 643x480 starts at column 163 / 2 =
    // 81, where half_to_even would give 82.
    const std::uint32_t side = std::min(source.width, source.height);
    cropped = copy_region(source, (source.width - side) / 2, (source.height - side) / 2, side, side);
  }
  const RgbImage& resize_source = settings.pre_crop_square ? cropped : source;

  // Exact mode takes both numbers of resize_size; otherwise only the first counts, as the target
  // for the shorter side of the image after any square crop.
  const ImageSize resized_size =
      settings.resize_mode == ResizeMode::Exact
          ? ImageSize{settings.resize_size[0], settings.resize_size[1]}
          : torchvision_shorter_side_dims(resize_source.width, resize_source.height, settings.resize_size[0]);
  if (resized_size.first == 0 || resized_size.second == 0) {
    return QuorvelEngineError::invalid_manifest("resize_crop resize_size dimensions must be > 0");
  }

  // The sizes alone decide whether the crop fits, so it is checked before resizing.
  ImageSize offsets{0, 0};
  if (settings.center_crop) {
    QUORVEL_TRY(offsets, centre_crop_offsets(resized_size, input_size));
  } else if (resized_size != input_size) {
    return QuorvelEngineError::invalid_manifest(
        "resize_crop produced " + std::to_string(resized_size.first) + "x" + std::to_string(resized_size.second) +
        " but model input_size is " + std::to_string(input_size.first) + "x" + std::to_string(input_size.second) +
        " (set center_crop=true, or resize_size to match input_size)");
  }

  const RgbImage resized = resize_with(resize_source, resized_size, interpolation);
  // With equal sizes both offsets are 0 and the crop would only copy the whole image.
  if (resized_size == input_size) return resized;
  return copy_region(resized, offsets.first, offsets.second, input_size.first, input_size.second);
}

}  // namespace quorvel::preprocess
