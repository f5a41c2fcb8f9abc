// The limits on what an image decode may hold, on every road: the host
// decoders, the device decoder and the files they read.
#pragma once

#include <cstdint>
#include <span>

#include "quorvel/core/image/decode_budget.h"
#include "quorvel/types/result.h"

namespace quorvel::image {

// The largest picture a decode may make (512 MiB), in the layout the caller
// asked for (three channels for RGB, four for RGBA, whatever the file's own
// colour space), counted from the header before anything is decoded; a PNG's
// two working rows count with it.
inline constexpr std::uint64_t kDecodeAllocationLimit = 512ull * 1024 * 1024;

// The most a JPEG decoder may hold beside the picture (1152 MiB): every
// coefficient of a progressive or multi-scan JPEG (2 bytes a sample of each
// component) and libjpeg's working rows. Three full-size components hold
// twice their RGB picture, and the rest covers the blocks that pad the
// picture's edges and the rows, so every picture within the limit above
// decodes.
inline constexpr std::uint64_t kJpegDecoderLimit = 2 * kDecodeAllocationLimit + 128ull * 1024 * 1024;

// The largest image file any road reads: no file beyond the decode limit is
// worth holding to decode.
inline constexpr std::uint64_t kLargestImageFileBytes = kDecodeAllocationLimit;

// The most scans a JPEG may have (libjpeg-turbo's own scan limit): each scan
// of a progressive JPEG walks every block of the picture again, so a small
// file of thousands of scans would cost minutes.
inline constexpr int kJpegScanLimit = 500;

// Nothing when a picture of width × height pixels in `held_bytes` fits the
// picture limit, else "memory limit exceeded: a {width}x{height} image needs
// {held_bytes} bytes, the limit is 536870912" of the decode kind.
Result<void> check_decode_limit(std::uint32_t width, std::uint32_t height, std::uint64_t held_bytes);

// Nothing when what a JPEG decoder holds beside the picture of width × height
// pixels, `decoder_bytes`, fits kJpegDecoderLimit, else "memory limit
// exceeded: a {width}x{height} image needs {decoder_bytes} bytes beside its
// pixels to decode, the limit is 1207959552" of the decode kind.
Result<void> check_jpeg_decoder_limit(std::uint32_t width, std::uint32_t height, std::uint64_t decoder_bytes);

// Reads the JPEG's header, checks its decode to RGB against both limits
// (the device decoder's road, which decodes to RGB), then as the host
// decoder does before it decodes: libjpeg's colour conversion and the scan
// limit (jpeg_completeness.h); then admits it from the process's decode
// budget as the host decode would hold it, the caller keeping the ticket
// while it decodes. Errors: the decoder's for a header it cannot read, either
// refusal above, the picture's first, then those two, or stopped_error()
// while it waits for admission.
Result<DecodeBudget::Ticket> admit_jpeg_rgb_decode(std::span<const std::uint8_t> bytes);

}  // namespace quorvel::image
