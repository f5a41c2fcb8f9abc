// JPEG decoding through libjpeg's API (jpeg_decompressor.h), whose progress
// monitor bounds the scans and hears the stop scope.
#include <string>

#include "image_codecs.h"
#include "jpeg_decompressor.h"
#include "quorvel/core/image/decode_limit.h"
#include "quorvel/types/allocation.h"

namespace quorvel::image {
namespace {

// The picture in `Channels` bytes a pixel and what libjpeg holds beside it.
std::uint64_t held_bytes(JpegDecompressor& decompressor, std::uint32_t channels) {
  return std::uint64_t{decompressor.width()} * decompressor.height() * channels + decompressor.library_bytes();
}

template <std::uint32_t Channels>
Result<PackedImage<Channels>> decode_jpeg_as(std::span<const std::uint8_t> bytes) {
  JpegDecompressor decompressor(bytes);
  if (auto header = decompressor.read_header(); !header) return std::move(header).error();
  PackedImage<Channels> image{decompressor.width(), decompressor.height(), {}};
  const std::uint64_t held = held_bytes(decompressor, Channels);
  if (auto within = check_decode_limit(image.width, image.height, held); !within) return std::move(within).error();
  image.pixels = sized_vector<std::uint8_t>(std::uint64_t{image.width} * image.height * Channels);
  if (auto decoded = decompressor.decode_into(image.pixels, Channels, held); !decoded) {
    return std::move(decoded).error();
  }
  return image;
}

}  // namespace

Result<RgbImage> decode_jpeg(std::span<const std::uint8_t> bytes) { return decode_jpeg_as<3>(bytes); }

Result<RgbaImage> decode_jpeg_rgba(std::span<const std::uint8_t> bytes) { return decode_jpeg_as<4>(bytes); }

Result<void> check_jpeg_rgb_decode_limit(std::span<const std::uint8_t> bytes) {
  JpegDecompressor decompressor(bytes);
  if (auto header = decompressor.read_header(); !header) return std::move(header).error();
  return check_decode_limit(decompressor.width(), decompressor.height(), held_bytes(decompressor, 3));
}

}  // namespace quorvel::image
