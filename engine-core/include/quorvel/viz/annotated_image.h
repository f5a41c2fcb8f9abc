// An image file annotated in memory: decoded, drawn on and encoded again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "quorvel/core/image/image_decode.h"
#include "quorvel/types/result.h"
#include "quorvel/viz/render.h"

namespace quorvel::viz {

struct AnnotatedImage {
  std::vector<std::uint8_t> bytes;
  image::ImageFormat format;  // JPEG for sources named .jpg or .jpeg, else PNG
};

// The JPEG quality of annotated JPEG sources.
inline constexpr int kAnnotatedJpegQuality = 75;

// Decodes the file by its extension (no orientation tag applied, a PNG's
// alpha kept), renders the annotations, and encodes the drawing: as an RGB
// JPEG at quality 75 when the extension is jpg or jpeg in any case, else as
// an RGBA PNG. Fails with the decoder's errors ("Image file not found: {}",
// "Failed to decode image: {}") or the encoder's text.
Result<AnnotatedImage> annotate_image_file(const std::filesystem::path& source,
                                           std::span<const BboxAnnotation> annotations, const RenderOpts& options);

}  // namespace quorvel::viz
