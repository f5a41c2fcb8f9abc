// Saturating conversions from floating point to integers: NaN becomes 0,
// values beyond the range clamp to its ends, the rest truncate toward zero.
#pragma once

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace quorvel {

template <std::integral Int, std::floating_point Float>
Int saturating_cast(Float value) {
  if (std::isnan(value)) return 0;
  // Compare in long double so that the integer limits convert exactly.
  const long double wide = value;
  if (wide <= static_cast<long double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  if (wide >= static_cast<long double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(value);
}

// a + b, clamped to the type's maximum instead of wrapping.
template <std::unsigned_integral Int>
Int saturating_add(Int a, Int b) {
  const Int sum = static_cast<Int>(a + b);
  return sum < a ? std::numeric_limits<Int>::max() : sum;
}

// a × b, clamped to the type's maximum instead of wrapping.
template <std::unsigned_integral Int>
Int saturating_multiply(Int a, Int b) {
  Int product = 0;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<Int>::max() : product;
}

}  // namespace quorvel
