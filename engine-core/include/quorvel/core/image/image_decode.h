// The host JPEG/PNG decoder: encoded bytes to 8-bit RGB (or RGBA), never
// rotated.
//
// Grey is replicated to three channels, alpha (and PNG transparency) is
// dropped without compositing for RGB and kept for RGBA, and 16-bit PNG
// samples are reduced to 8 bits by rounding v × 255 / 65535 to the nearest
// integer. One decode may allocate at most 512 MiB for its pixels, counted in
// the layout it decodes to (a grey JPEG or PNG three bytes per pixel for RGB),
// with a 16-bit PNG's 16-bit rows beside its 8-bit picture. JPEGs decode with the accurate integer DCT and smooth chroma
// upsampling, the settings of the GPU decoder's host twin, so both give the
// same pixels.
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
// kind carrying the decoder's text (corrupt data, unsupported layout, limit).
Result<RgbImage> decode(std::span<const std::uint8_t> bytes, ImageFormat format);

// Like `decode`, keeping a PNG's alpha; JPEGs and opaque PNGs get alpha 255.
Result<RgbaImage> decode_rgba(std::span<const std::uint8_t> bytes, ImageFormat format);

// Decodes bytes whose format is recognised from their content; unrecognised
// content fails like `decode`.
Result<RgbImage> decode(std::span<const std::uint8_t> bytes);

}  // namespace quorvel::image
