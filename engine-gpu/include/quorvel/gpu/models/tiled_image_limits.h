// What one image may ask of a tiled detector. An image's tiles are known from
// its size before any runs: the pixels they cover (tile count × tile size)
// bound the model's work, far above the four per pixel of an image of common
// shape, and refuse a strip thousands of tiles long whose tiles are nearly all
// padding. Its detections are all held until duplicates are removed, so their
// count is bounded as they come: a tile's peaks are at most a quarter of its
// location map, which only the model knows, while real images find a few
// thousand.
#pragma once

#include <cstdint>

#include "quorvel/types/inputs.h"
#include "quorvel/types/manifest/unsigned_pair.h"
#include "quorvel/types/result.h"

namespace quorvel::tiled {

struct ImageLimits {
  std::uint64_t covered_pixels;   // tile count × tile width × tile height
  std::uint64_t held_detections;  // detections of all tiles before duplicates are removed
};

// 4,294,967,296 pixels of tiles (4 × 178 Mpixel, the largest decode, with
// room for edge tiles); 16,777,216 detections (about 1.3 GiB, and as much
// again while they are sorted and their centres kept).
inline constexpr ImageLimits kImageLimits{4'294'967'296, 16'777'216};

// "{image}: its tiles would cover {} pixels, more than the limit of {}", where
// {image} is the file's path, or "the image" for bytes and pixels.
Result<void> check_tile_cover(const ImageLimits& limits, const ImageInput& input, UnsignedPair image, UnsignedPair tile,
                              UnsignedPair stride);

// "{image}: its tiles found more than {} detections" once `held` passes the limit.
Result<void> check_held_detections(const ImageLimits& limits, const ImageInput& input, std::uint64_t held);

}  // namespace quorvel::tiled
