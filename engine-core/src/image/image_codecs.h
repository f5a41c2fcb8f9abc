// The format decoders behind image::decode and their shared allocation limit.
#pragma once

#include <cstdint>
#include <span>

#include "quorvel/core/image/image.h"
#include "quorvel/types/result.h"

namespace quorvel::image {

// The most pixel memory one decode may allocate (512 MiB), counted on the
// buffers the decode holds at once in the layout the caller asked for (three
// channels for RGB, four for RGBA, whatever the file's own colour space), with
// a 16-bit PNG's rows of the library beside them.
inline constexpr std::uint64_t kDecodeAllocationLimit = 512ull * 1024 * 1024;

// Fails with the decode kind when a decode of width × height pixels would need
// `pixel_buffer_bytes` beyond the limit.
Result<void> check_allocation_limit(std::uint32_t width, std::uint32_t height, std::uint64_t pixel_buffer_bytes);

Result<RgbImage> decode_jpeg(std::span<const std::uint8_t> bytes);
// Opaque pixels: alpha 255.
Result<RgbaImage> decode_jpeg_rgba(std::span<const std::uint8_t> bytes);
Result<RgbImage> decode_png(std::span<const std::uint8_t> bytes);
// Keeps the PNG's alpha (and tRNS transparency); opaque pixels get 255.
Result<RgbaImage> decode_png_rgba(std::span<const std::uint8_t> bytes);

}  // namespace quorvel::image
