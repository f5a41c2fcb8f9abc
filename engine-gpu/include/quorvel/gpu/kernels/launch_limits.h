// The narrowings a launch or a library call needs from the host's 64-bit
// counts: kernels and cuFFT/cuBLAS take signed 32-bit sizes, grids unsigned
// 32-bit block counts. Each refusal names the quantity.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "quorvel/types/result.h"

namespace quorvel::kernels {

// `value` as a signed 32-bit integer. Error ("ONNX Runtime error: {}"):
// "<quantity> <value> > i32::MAX: out of range integral type conversion attempted".
Result<int> narrow_to_i32(std::uint64_t value, std::string_view quantity);

// `value` as an unsigned 32-bit integer. Error ("ONNX Runtime error: {}"):
// "<quantity> > u32: out of range integral type conversion attempted".
Result<unsigned int> narrow_to_u32(std::uint64_t value, std::string_view quantity);

// a × b, or none when the product does not fit 64 bits.
std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b);

}  // namespace quorvel::kernels
