// A fixed pair of unsigned 32-bit integers as manifests write them ([w, h]).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quorvel {

using UnsignedPair = std::array<std::uint32_t, 2>;

// "[640, 480]", the form messages show.
inline std::string display_pair(const UnsignedPair& pair) {
  return "[" + std::to_string(pair[0]) + ", " + std::to_string(pair[1]) + "]";
}

}  // namespace quorvel
