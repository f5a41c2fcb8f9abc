// IEEE 754 binary16 values widened to float, exactly (subnormals, infinities
// and NaN payloads included).
#pragma once

#include <cstdint>

namespace quorvel::ort {

float widen_float16(std::uint16_t bits);

}  // namespace quorvel::ort
