// The one limit on what an image decode may hold, on every road: the host
// decoders, the device decoder and the files they read.
#pragma once

#include <cstdint>
#include <span>

#include "quorvel/types/result.h"

namespace quorvel::image {

// The most memory one decode may hold at once (512 MiB): the picture in the
// layout the caller asked for (three channels for RGB, four for RGBA,
// whatever the file's own colour space) and what the library holds beside it
// (a progressive or multi-scan JPEG's coefficients, libjpeg's and libpng's
// row buffers), counted from the header before anything is decoded.
inline constexpr std::uint64_t kDecodeAllocationLimit = 512ull * 1024 * 1024;

// The largest image file any road reads: no file beyond the decode limit is
// worth holding to decode.
inline constexpr std::uint64_t kLargestImageFileBytes = kDecodeAllocationLimit;

// The most scans a JPEG may have (libjpeg-turbo's own scan limit): each scan
// of a progressive JPEG walks every block of the picture again, so a small
// file of thousands of scans would cost minutes.
inline constexpr int kJpegScanLimit = 500;

// Nothing when a decode of width × height pixels holding `held_bytes` fits
// the limit, else "memory limit exceeded: a {width}x{height} image needs
// {held_bytes} bytes, the limit is 536870912" of the decode kind.
Result<void> check_decode_limit(std::uint32_t width, std::uint32_t height, std::uint64_t held_bytes);

// Reads the JPEG's header and checks what its decode to RGB holds against
// the limit (the device decoder's road, which decodes to RGB). Errors: the
// decoder's for a header it cannot read, or the refusal above.
Result<void> check_jpeg_rgb_decode_limit(std::span<const std::uint8_t> bytes);

}  // namespace quorvel::image
