/*
 * Compares sizes with fixed bounds and words the refusal; nullopt means that the sizes fit.
 */
#include "quorvel/types/manifest/size_bounds.h"

#include <algorithm>

namespace quorvel::size_bounds {

// A value equal to its bound passes, and the first excess in list order is the only one reported.
std::optional<std::string> first_exceeded(std::initializer_list<BoundedSize> sizes) {
  for (const BoundedSize& size : sizes) {
    if (size.value > size.bound) {
      return std::string(size.key) + " (" + std::to_string(size.value) + ") must be <= " + std::to_string(size.bound);
    }
  }
  return std::nullopt;
}

std::optional<std::string> tile_refusal(std::uint32_t tile_width, std::uint32_t tile_height,
                                        std::uint32_t tile_overlap) {
  const std::uint32_t smaller_side = std::min(tile_width, tile_height);
  if (auto refusal = first_exceeded({{"tile_size side", std::max(tile_width, tile_height), kImageSide}})) {
    return refusal;
  }
  if (smaller_side < kMinTileSide) {
    return "tile_size side (" + std::to_string(smaller_side) + ") must be >= " + std::to_string(kMinTileSide);
  }
  // The overlap limit is a fraction of the smaller side, rounded down by integer division, so it
  // holds for both axes.
  return first_exceeded({{"tile_overlap", tile_overlap, smaller_side / kTileOverlapDivisor}});
}

}  // namespace quorvel::size_bounds
