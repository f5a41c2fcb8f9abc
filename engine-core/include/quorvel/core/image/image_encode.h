// In-memory encoding of 8-bit images as PNG or JPEG.
#pragma once

#include <cstdint>
#include <vector>

#include "quorvel/core/image/image.h"
#include "quorvel/types/result.h"

namespace quorvel::image {

// An 8-bit RGBA PNG with libpng's default compression and filtering, no
// ancillary chunks, written row by row. Fails with the "{}" kind carrying
// libpng's text; an allocation that fails throws AllocationFailure. Asks the
// stop scope before every row and as compressed bytes come (stopped_error()).
Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);

// A baseline JPEG at `quality` (1..100: libjpeg's standard tables scaled as
// libjpeg scales them) with libjpeg's default 2×2 chroma subsampling, of an
// RGB image or of an RGBA one whose alpha is left out. Fails with the "{}"
// kind carrying the encoder's text (for example an empty image); an
// allocation that fails throws std::bad_alloc. Asks the stop scope between
// blocks of rows (stopped_error()).
template <std::uint32_t Channels>
Result<std::vector<std::uint8_t>> encode_jpeg(const PackedImage<Channels>& image, int quality);

}  // namespace quorvel::image
