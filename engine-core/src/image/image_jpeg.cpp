// JPEG decoding through libjpeg's API (jpeg_decompressor.h), whose progress
// monitor bounds the scans and hears the stop scope; the scans are counted
// from the bytes first, as on the device decoder's road, and the decode is
// admitted by the process's decode budget (decode_budget.h) before it
// allocates.
#include <string>

#include "image_codecs.h"
#include "jpeg_decompressor.h"
#include "quorvel/core/image/decode_budget.h"
#include "quorvel/core/image/decode_limit.h"
#include "quorvel/core/image/jpeg_completeness.h"
#include "quorvel/types/allocation.h"

namespace quorvel::image {
namespace {

// What a decode into `channels` bytes a pixel holds: its picture and what
// libjpeg holds beside it, each within its own limit.
struct HeldBytes {
  std::uint64_t picture;
  std::uint64_t library;
};

// What libjpeg may hold, and what its memory manager is told: its count and
// room for its tables and small pools, which do not grow with the picture.
constexpr std::uint64_t kLibjpegTablesBytes = std::uint64_t{1} << 20;

std::uint64_t library_memory_limit(const HeldBytes& held) { return held.library + kLibjpegTablesBytes; }

Result<HeldBytes> held_within_limits(JpegDecompressor& decompressor, std::uint32_t channels) {
  const HeldBytes held{std::uint64_t{decompressor.width()} * decompressor.height() * channels,
                       decompressor.library_bytes()};
  if (auto within = check_decode_limit(decompressor.width(), decompressor.height(), held.picture); !within) {
    return std::move(within).error();
  }
  if (auto within = check_jpeg_decoder_limit(decompressor.width(), decompressor.height(), held.library); !within) {
    return std::move(within).error();
  }
  return held;
}

// Every refusal a JPEG's decode to `channels` bytes a pixel can have from its
// header and bytes, before anything is allocated or decoded, on every road:
// libjpeg's header errors, the limits, a colour space libjpeg does not
// convert, the scan limit.
Result<HeldBytes> read_checked_header(JpegDecompressor& decompressor, std::span<const std::uint8_t> bytes,
                                      std::uint32_t channels) {
  if (auto header = decompressor.read_header(); !header) return std::move(header).error();
  QUORVEL_TRY(const HeldBytes held, held_within_limits(decompressor, channels));
  if (auto converts = decompressor.check_rgb_conversion(); !converts) return std::move(converts).error();
  if (auto scans = check_jpeg_scan_limit(bytes); !scans) return std::move(scans).error();
  return held;
}

template <std::uint32_t Channels>
Result<PackedImage<Channels>> decode_jpeg_as(std::span<const std::uint8_t> bytes) {
  JpegDecompressor decompressor(bytes);
  QUORVEL_TRY(const HeldBytes held, read_checked_header(decompressor, bytes, Channels));
  QUORVEL_TRY(DecodeBudget::Ticket admitted, admit_decode(held.picture + library_memory_limit(held)));
  PackedImage<Channels> image{decompressor.width(), decompressor.height(), reserved_vector<std::uint8_t>(held.picture)};
  decompressor.limit_library_memory(library_memory_limit(held));
  if (auto decoded = decompressor.decode_into(image.pixels, Channels, held.picture + held.library); !decoded) {
    return std::move(decoded).error();
  }
  hold_picture(std::move(admitted), held.picture);
  return image;
}

}  // namespace

Result<RgbImage> decode_jpeg(std::span<const std::uint8_t> bytes) { return decode_jpeg_as<3>(bytes); }

Result<RgbaImage> decode_jpeg_rgba(std::span<const std::uint8_t> bytes) { return decode_jpeg_as<4>(bytes); }

Result<DecodeBudget::Ticket> admit_jpeg_rgb_decode(std::span<const std::uint8_t> bytes) {
  JpegDecompressor decompressor(bytes);
  QUORVEL_TRY(const HeldBytes held, read_checked_header(decompressor, bytes, 3));
  return admit_decode(held.picture + library_memory_limit(held));
}

}  // namespace quorvel::image
