// The crop of one detection in a detect-crop-classify pipeline: which
// rectangle of the source image it covers, and cutting it out.
#pragma once

#include <cstdint>
#include <variant>

#include "quorvel/core/image/image.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/manifest/crop_config.h"
#include "quorvel/types/pipeline_results.h"
#include "quorvel/types/vision_results.h"

namespace quorvel::crop {

// A rectangle inside the image, at least one pixel wide and high.
struct CropRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  CropCoordinateSource source = CropCoordinateSource::NormalizedBbox;

  friend bool operator==(const CropRect&, const CropRect&) = default;
};

// Why a detection gives no crop; the pipeline records it instead of failing.
enum class CropSkipReason : std::uint8_t { InvalidBbox, CoordsUnavailable, Degenerate };

// The crop of `detection` in an image of the given size under the
// classifier's window rule: "round_clamp" rounds the normalised box to pixels
// and clamps it, "truncate_extent" truncates the detector's pixel box (absent:
// CoordsUnavailable). Both need a finite, non-empty normalised box.
std::variant<CropRect, CropSkipReason> crop_window(const Detection& detection, std::uint32_t image_width,
                                                   std::uint32_t image_height, const CropConfig& config);

// Copies the rectangle (clamped to the image; its source is ignored) into raw
// packed RGB pixels.
ImageInput extract_crop(const RgbImage& image, const CropRect& rect);

}  // namespace quorvel::crop
