// Target sizes of the resizing preprocessing methods, and the checked length
// of a three-plane image tensor.
#pragma once

#include <cstddef>
#include <cstdint>

#include "quorvel/types/result.h"
#include "quorvel/types/vision_results.h"

namespace quorvel::preprocess {

// The "resize_min_max" target: the short side becomes min_side unless the long
// side would then exceed max_side, in which case the long side becomes
// max_side and the short side shrinks in proportion (integer division). Each
// side is at least 1. Precondition: both source sides are non-zero.
ImageSize min_max_side_dims(std::uint32_t width, std::uint32_t height, std::uint32_t min_side, std::uint32_t max_side);

// The shorter side becomes `size` and the longer trunc(long × size / short)
// in 32-bit floats, saturating; both at least 1.
ImageSize torchvision_shorter_side_dims(std::uint32_t width, std::uint32_t height, std::uint32_t size);

// 3 × height × width, or the "Failed to decode image: {}" kind when that
// overflows the machine word.
Result<std::size_t> checked_tensor_len_3hw(std::uint32_t height, std::uint32_t width);

}  // namespace quorvel::preprocess
