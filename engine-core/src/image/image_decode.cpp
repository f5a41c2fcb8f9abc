/*
 * Picks the decoder for an image's bytes, from a format the caller names or from the signature
 * they begin with. Empty input is refused before a decoder is chosen, and the RGB and RGBA forms
 * differ only in which decoder of a format they call.
 */
#include "quorvel/core/image/image_decode.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "image_codecs.h"
#include "quorvel/types/ascii_case.h"

namespace quorvel::image {
namespace {

// The start-of-image marker and the 0xFF that begins the next marker.
constexpr std::array<std::uint8_t, 3> kJpegSignature = {0xFF, 0xD8, 0xFF};
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> signature) {
  // The size test comes first, since std::equal reads as many bytes as the signature has.
  return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

// Every road says the same of an empty file, in words, before any decoder
// reads it.
QuorvelEngineError empty_image_error() { return QuorvelEngineError::image_decode("the image data is empty"); }

}  // namespace

std::optional<ImageFormat> sniff_format(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, kJpegSignature)) return ImageFormat::Jpeg;
  if (starts_with(bytes, kPngSignature)) return ImageFormat::Png;
  return std::nullopt;
}

// Goes by the name alone, in either case: "photo.JPG" gives Jpeg. A file named just ".png" has no
// extension to std::filesystem and gives none.
std::optional<ImageFormat> format_from_extension(const std::filesystem::path& path) {
  const std::string extension = ascii_lowercase(path.extension().native());
  if (extension == ".jpg" || extension == ".jpeg" || extension == ".jpe" || extension == ".jfif") {
    return ImageFormat::Jpeg;
  }
  if (extension == ".png") return ImageFormat::Png;
  return std::nullopt;
}

Result<RgbImage> decode(std::span<const std::uint8_t> bytes, ImageFormat format) {
  if (bytes.empty()) return empty_image_error();
  switch (format) {
    case ImageFormat::Jpeg: return decode_jpeg(bytes);
    case ImageFormat::Png: return decode_png(bytes);
  }
  // Reached only by a value that is none of the enumerators above.
  return decode_png(bytes);
}

Result<RgbaImage> decode_rgba(std::span<const std::uint8_t> bytes, ImageFormat format) {
  if (bytes.empty()) return empty_image_error();
  if (format == ImageFormat::Png) return decode_png_rgba(bytes);
  return decode_jpeg_rgba(bytes);
}

Result<RgbImage> decode(std::span<const std::uint8_t> bytes) {
  // Asked before sniffing, which would find no signature in empty bytes and report an undetermined
  // format instead.
  if (bytes.empty()) return empty_image_error();
  const std::optional<ImageFormat> format = sniff_format(bytes);
  if (!format) return QuorvelEngineError::image_decode("the image format could not be determined");
  return decode(bytes, *format);
}

}  // namespace quorvel::image
