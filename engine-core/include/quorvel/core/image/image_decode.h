// The host JPEG/PNG decoder: encoded bytes to 8-bit RGB (or RGBA), never
// rotated.
//
// Grey is replicated to three channels, alpha (and PNG transparency) is
// dropped without compositing for RGB and kept for RGBA, and 16-bit PNG
// samples are reduced to 8 bits by rounding v × 255 / 65535 to the nearest
// integer. A decode holds at most the decode limit (decode_limit.h), counted
// from the header before it decodes. JPEGs decode with the accurate integer
// DCT and smooth chroma upsampling, the settings of the GPU decoder's host
// twin, so both give the same pixels; a JPEG of more scans than the scan
// limit is refused, and a long decode stops when the thread's stop scope asks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "quorvel/core/image/image.h"
#include "quorvel/types/result.h"

namespace quorvel::image {

enum class ImageFormat : std::uint8_t { Jpeg, Png };

// The format recognised from the leading bytes, or none.
std::optional<ImageFormat> sniff_format(std::span<const std::uint8_t> bytes);

// The format named by the file name's extension (case-insensitive), or none.
std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path);

// Decodes bytes of the given format. Fails with the "Failed to decode image: {}"
// kind carrying the decoder's text (corrupt data, unsupported layout, limit;
// "the image data is empty" for no bytes), or stopped_error() when the stop
// scope asks. An allocation that fails, the libraries' own included, throws
// AllocationFailure naming its bytes (types/allocation.h).
Result<RgbImage> decode(std::span<const std::uint8_t> bytes, ImageFormat format);

// Like `decode`, keeping a PNG's alpha; JPEGs and opaque PNGs get alpha 255.
Result<RgbaImage> decode_rgba(std::span<const std::uint8_t> bytes, ImageFormat format);

// Decodes bytes whose format is recognised from their content; unrecognised
// content fails like `decode`.
Result<RgbImage> decode(std::span<const std::uint8_t> bytes);

}  // namespace quorvel::image
