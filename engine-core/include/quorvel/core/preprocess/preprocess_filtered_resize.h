// The reference separable filtered resize of 8-bit RGB images (triangle,
// Catmull-Rom cubic, three-lobe Lanczos), antialiasing when shrinking.
#pragma once

#include <cstdint>

#include "quorvel/core/image/image.h"

namespace quorvel::preprocess {

// The filter kernels, with supports 1, 2 and 3.
enum class ResampleFilter : std::uint8_t { Triangle, CatmullRom, Lanczos3 };

// A vertical pass changes the height keeping 32-bit floats, then a horizontal
// pass changes the width, clamps to [0, 255] and rounds half away from zero.
// An unchanged size copies the image. Precondition: neither the source nor the
// target is empty.
RgbImage resize_filtered(const RgbImage& source, std::uint32_t target_width, std::uint32_t target_height,
                         ResampleFilter filter);

}  // namespace quorvel::preprocess
