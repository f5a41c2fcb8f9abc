/*
 * Bounds the cost of tiled detection: check_tile_cover limits the pixels to be processed before
 * any tile runs, and check_held_detections limits the list as it grows. A value equal to its limit
 * passes.
 */
#include "quorvel/gpu/models/tiled_image_limits.h"

#include <filesystem>
#include <string>
#include <variant>

#include "quorvel/types/path_text.h"
#include "quorvel/types/saturating.h"

namespace quorvel::tiled {
namespace {

std::string image_name(const ImageInput& input) {
  const auto* path = std::get_if<std::filesystem::path>(&input);
  return path != nullptr ? path_display(*path) : "the image";
}

// Division rounded up, in 64 bits so the sum cannot wrap: 1000 at stride 448 gives 1447 / 448 = 3,
// for corners 0, 448 and 896. The stride must not be zero.
std::uint64_t steps(std::uint32_t extent, std::uint32_t stride) {
  return (static_cast<std::uint64_t>(extent) + stride - 1) / stride;
}

// The tiles whose corners step `stride` over an image of `image` pixels.
std::uint64_t tile_count(UnsignedPair image, UnsignedPair stride) {
  return steps(image[0], stride[0]) * steps(image[1], stride[1]);
}

}  // namespace

Result<void> check_tile_cover(const ImageLimits& limits, const ImageInput& input, UnsignedPair image, UnsignedPair tile,
                              UnsignedPair stride) {
  const std::uint64_t tile_pixels = static_cast<std::uint64_t>(tile[0]) * tile[1];
  // Edge tiles count in full. Saturating keeps a huge product above the limit instead of letting
  // it wrap to a small number.
  const std::uint64_t covered = saturating_multiply(tile_count(image, stride), tile_pixels);
  if (covered <= limits.covered_pixels) return ok();
  return QuorvelEngineError::message(image_name(input) + ": its tiles would cover " + std::to_string(covered) +
                                     " pixels, more than the limit of " + std::to_string(limits.covered_pixels));
}

Result<void> check_held_detections(const ImageLimits& limits, const ImageInput& input, std::uint64_t held) {
  if (held <= limits.held_detections) return ok();
  return QuorvelEngineError::message(image_name(input) + ": its tiles found more than " +
                                     std::to_string(limits.held_detections) + " detections");
}

}  // namespace quorvel::tiled
