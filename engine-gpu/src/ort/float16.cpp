/*
 * Widens a 16-bit float to 32 bits without loss, by moving its bit fields.
 */
#include "quorvel/gpu/ort/float16.h"

#include <bit>

namespace quorvel::ort {

float widen_float16(std::uint16_t bits) {
  const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000u) << 16;
  const std::uint32_t exponent = (bits >> 10) & 0x1fu;
  std::uint32_t mantissa = bits & 0x3ffu;

  if (exponent == 0x1fu) return std::bit_cast<float>(sign | 0x7f800000u | (mantissa << 13));  // inf, NaN
  // 112 is the difference of the exponent biases, 127 - 15: 0x3c00 has exponent 15, becomes 127
  // and gives 1.0.
  if (exponent != 0) return std::bit_cast<float>(sign | ((exponent + 112u) << 23) | (mantissa << 13));
  if (mantissa == 0) return std::bit_cast<float>(sign);  // signed zero

  // Subnormal: shift the leading one into the implicit position.
  std::uint32_t float_exponent = 113u;
  // Ends because the mantissa is not zero; 0x0001 takes ten shifts, leaving exponent 103, which is
  // 2^-24.
  while ((mantissa & 0x400u) == 0) {
    mantissa <<= 1;
    --float_exponent;
  }
  return std::bit_cast<float>(sign | (float_exponent << 23) | ((mantissa & 0x3ffu) << 13));
}

}  // namespace quorvel::ort
