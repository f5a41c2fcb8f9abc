// The format decoders behind image::decode; each counts what it holds against
// the decode limit (quorvel/core/image/decode_limit.h) before it decodes.
#pragma once

#include <cstdint>
#include <span>

#include "quorvel/core/image/image.h"
#include "quorvel/types/result.h"

namespace quorvel::image {

Result<RgbImage> decode_jpeg(std::span<const std::uint8_t> bytes);
// Opaque pixels: alpha 255.
Result<RgbaImage> decode_jpeg_rgba(std::span<const std::uint8_t> bytes);
Result<RgbImage> decode_png(std::span<const std::uint8_t> bytes);
// Keeps the PNG's alpha (and tRNS transparency); opaque pixels get 255.
Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> bytes);

}  // namespace quorvel::image
