#include "quorvel/types/manifest/size_bounds.h"

namespace quorvel::size_bounds {

std::optional<std::string> first_exceeded(std::initializer_list<BoundedSize> sizes) {
  for (const BoundedSize& size : sizes) {
    if (size.value > size.bound) {
      return std::string(size.key) + " (" + std::to_string(size.value) + ") must be <= " + std::to_string(size.bound);
    }
  }
  return std::nullopt;
}

}  // namespace quorvel::size_bounds
