/*
 * Checks 64-bit sizes before a launch: the two narrowings return the value unchanged in the
 * smaller type or an error that names the quantity, and checked_mul returns nothing when the
 * product doesn't fit in 64 bits.
 */
#include "quorvel/gpu/kernels/launch_limits.h"

#include <limits>
#include <string>

namespace quorvel::kernels {
namespace {

// The standard text of a failed integer narrowing.
constexpr std::string_view kNarrowingFailed = "out of range integral type conversion attempted";

}  // namespace

Result<int> narrow_to_i32(std::uint64_t value, std::string_view quantity) {
  // The limit itself passes: 2147483647 is returned, while 2147483648 is an error whose text
  // includes the value.
  if (value <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return static_cast<int>(value);
  return QuorvelEngineError::ort(std::string(quantity) + " " + std::to_string(value) +
                                 " > i32::MAX: " + std::string(kNarrowingFailed));
}

Result<unsigned int> narrow_to_u32(std::uint64_t value, std::string_view quantity) {
  if (value <= std::numeric_limits<unsigned int>::max()) return static_cast<unsigned int>(value);
  return QuorvelEngineError::ort(std::string(quantity) + " > u32: " + std::string(kNarrowingFailed));
}

std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

}  // namespace quorvel::kernels
