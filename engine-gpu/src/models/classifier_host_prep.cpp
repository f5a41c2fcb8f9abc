/*
 * Prepares classifier input on the CPU, from encoded image to normalized planar floats. The two
 * resize functions decode and resize in their own way and then share one tensor writer, which the
 * batch path also calls directly.
 */
#include "quorvel/core/preprocess/preprocess_decode.h"
#include "quorvel/core/preprocess/preprocess_resize.h"
#include "quorvel/core/preprocess/preprocess_resize_crop.h"
#include "quorvel/core/preprocess/preprocess_sizes.h"
#include "quorvel/gpu/models/classifier.h"

namespace quorvel::classifier {

// A manifest without a normalization is treated as Unit.
NormalizeStats host_normalize_stats(std::optional<Normalization> normalization) {
  switch (normalization.value_or(Normalization::Unit)) {
    case Normalization::Unit: return kUnitStats;
    case Normalization::Imagenet: return kImagenetStats;
    case Normalization::None: break;
  }
  // The tensor writer divides by 255 before applying the stats, so a std of 1/255 cancels that and
  // restores the pixel levels: 128 becomes about 0.502 and then 128 again, up to float rounding.
  constexpr float kOneLevel = 1.0f / 255.0f;
  return NormalizeStats{{0.0f, 0.0f, 0.0f}, {kOneLevel, kOneLevel, kOneLevel}};
}

// Expects an image already resized to `input_size`; the loops read that many pixels without
// comparing the image's own dimensions.
Result<std::vector<float>> rgb_to_host_nchw(const RgbImage& image, UnsignedPair input_size, bool bgr,
                                            const NormalizeStats& stats) {
  const auto [width, height] = input_size;
  // A size the length check refuses is returned as an error before memory is allocated for it.
  QUORVEL_TRY(const std::size_t length, preprocess::checked_tensor_len_3hw(height, width));
  std::vector<float> tensor(length, 0.0f);
  const std::size_t plane = static_cast<std::size_t>(width) * height;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::size_t pixel = image.offset(x, y);
      for (std::size_t k = 0; k < 3; ++k) {
        // For BGR, plane 0 takes source channel 2 and plane 2 takes channel 0; the middle plane is
        // the same in both orders.
        const std::size_t channel = bgr ? 2 - k : k;
        const float value = static_cast<float>(image.pixels[pixel + channel]) / 255.0f;
        // One whole plane per channel, rows inside it. For a 4×2 image, k = 1, y = 1, x = 2 lands
        // at 8 + 4 + 2 = 14.
        tensor[k * plane + static_cast<std::size_t>(y) * width + x] = (value - stats.mean[k]) / stats.std[k];
      }
    }
  }
  return tensor;
}

Result<std::vector<float>> resize_host_nchw(const ImageInput& image, UnsignedPair input_size, bool bgr,
                                            const NormalizeStats& stats) {
  QUORVEL_TRY(const RgbImage decoded, preprocess::decode_to_rgb(image));
  QUORVEL_TRY(const RgbImage resized, preprocess::resize_torch_nearest(decoded, input_size[0], input_size[1]));
  return rgb_to_host_nchw(resized, input_size, bgr, stats);
}

Result<std::vector<float>> resize_crop_host_nchw(const ImageInput& image, UnsignedPair input_size,
                                                 const ResizeCropConfig& settings, Interpolation interpolation,
                                                 bool bgr, const NormalizeStats& stats) {
  QUORVEL_TRY(const RgbImage decoded, preprocess::decode_to_rgb(image));
  QUORVEL_TRY(const RgbImage resized,
              preprocess::resize_crop_rgb(decoded, {input_size[0], input_size[1]}, settings, interpolation));
  return rgb_to_host_nchw(resized, input_size, bgr, stats);
}

}  // namespace quorvel::classifier
