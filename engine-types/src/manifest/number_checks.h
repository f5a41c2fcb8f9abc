// The numeric predicates the manifest rules share. NaN and infinities fail
// every one of them.
#pragma once

#include <cmath>

namespace quorvel {

// Finite and strictly above 0 (both zeros fail). A float converts exactly.
inline bool is_finite_positive(double value) { return std::isfinite(value) && value > 0.0; }

// Finite and within [0, 1], both ends included.
inline bool is_unit_interval(float value) { return std::isfinite(value) && value >= 0.0f && value <= 1.0f; }

// Within `tolerance` of its nearest integer (halves rounded away from zero).
inline bool is_near_integer(double value, double tolerance) {
  return std::fabs(value - std::round(value)) <= tolerance;
}

}  // namespace quorvel
