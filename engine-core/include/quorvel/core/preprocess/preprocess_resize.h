// Reference point-sampling resizers of 8-bit RGB images: nearest neighbour and
// two-tap bilinear. The GPU kernels are checked against them; the classifier
// runs nearest neighbour here, where no kernel exists.
#pragma once

#include <cstdint>

#include "quorvel/core/image/image.h"
#include "quorvel/types/result.h"

namespace quorvel::preprocess {

// Nearest neighbour with the common tensor library's index rule: output
// (x, y) copies source (min(floor(x × w / W), w − 1), likewise for y), in
// 32-bit floats. Any zero side fails with the "Failed to decode image: {}" kind.
Result<RgbImage> resize_torch_nearest(const RgbImage& source, std::uint32_t target_width, std::uint32_t target_height);

// Half-pixel bilinear with two taps per axis (edge pixels repeat), rounded
// half away from zero. Precondition: the source is not empty. An empty target
// gives an empty image.
RgbImage resize_cv2_bilinear(const RgbImage& source, std::uint32_t target_width, std::uint32_t target_height);

}  // namespace quorvel::preprocess
