/*
 * Brings the three kinds of image input to packed RGB: encoded bytes, a file path or a raw pixel
 * buffer. Encoded bytes are decoded without a stated format, files by the format their extension
 * names, and raw buffers are checked and repacked row by row. File reading is shared with the RGBA
 * variant, which differs only in the final decode call.
 */
#include "quorvel/core/preprocess/preprocess_decode.h"

#include <string>
#include <vector>

#include "quorvel/core/image/image_decode.h"
#include "quorvel/core/image/image_file.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/path_text.h"
#include "quorvel/types/readable_file.h"

namespace quorvel::preprocess {
namespace {

// A file that cannot be opened or read fails as a decoding failure with the
// file system's text.
QuorvelEngineError file_failure(const QuorvelEngineError& read_error) {
  // The first field of the read error supplies the text, so that error must carry at least one
  // field.
  return QuorvelEngineError::image_decode(read_error.fields().front());
}

// An image file's contents with the format its extension names.
struct EncodedImageFile {
  std::vector<std::uint8_t> contents;
  image::ImageFormat format;
};

Result<EncodedImageFile> read_image_file(const std::filesystem::path& path) {
  // A missing path gets its own error kind, while the later failures here are reported as decoding
  // failures.
  if (!has_metadata(path)) return QuorvelEngineError::image_not_found(path);

  Result<ReadableFile> file = ReadableFile::open(path);
  if (!file) return file_failure(file.error());
  // The extension is judged after opening, so a file that cannot be opened reports that first, and
  // before reading, so an unknown extension costs no read of the contents.
  const std::optional<image::ImageFormat> format = image::format_from_extension(path);
  if (!format && !path.has_extension()) {
    return QuorvelEngineError::image_decode("the file name has no extension naming an image format");
  }
  if (!format) {
    return QuorvelEngineError::image_decode("the file extension " + path_display(path.extension()) +
                                            " was not recognized as an image format");
  }
  Result<std::vector<std::uint8_t>> contents = image::read_image_contents(*file, path, image::kHostImageLogTarget);
  if (!contents) return file_failure(contents.error());
  return EncodedImageFile{std::move(*contents), *format};
}

Result<RgbImage> decode_file(const std::filesystem::path& path) {
  QUORVEL_TRY(const EncodedImageFile file, read_image_file(path));
  return image::decode(file.contents, file.format);
}

Result<RgbImage> repack_raw(const RawImage& raw) {
  const std::uint32_t pixel_bytes = bytes_per_pixel(raw.format);
  // The product is formed in 64 bits, so a very wide image cannot wrap round to a small row size
  // and pass the stride check.
  const std::uint64_t packed_row_bytes = std::uint64_t{raw.width} * pixel_bytes;
  // The stride may exceed the packed row. At 3 bytes per pixel, a width of 101 needs 303 bytes,
  // and a stride of 304 leaves one padding byte per row.
  if (packed_row_bytes > UINT32_MAX || raw.stride < packed_row_bytes) {
    return QuorvelEngineError::invalid_stride(raw.stride, raw.width, pixel_bytes);
  }
  // The last row must be present with its full stride, padding included.
  const std::uint64_t needed = std::uint64_t{raw.stride} * raw.height;
  if (raw.data.size() < needed) {
    return QuorvelEngineError::image_decode("Raw buffer too small: got " + std::to_string(raw.data.size()) +
                                            " bytes, expected at least " + std::to_string(needed) + " (" +
                                            std::to_string(raw.width) + "x" + std::to_string(raw.height) +
                                            " stride=" + std::to_string(raw.stride) + ")");
  }

  // Only bytes 0 to 2 of a pixel are read below, so the fourth byte of a four-byte format is
  // dropped.
  const bool blue_first = raw.format == PixelFormat::Bgr || raw.format == PixelFormat::Bgra;
  RgbImage image{raw.width, raw.height, sized_vector<std::uint8_t>(std::uint64_t{raw.width} * raw.height * 3)};
  for (std::uint32_t y = 0; y < raw.height; ++y) {
    // Each row starts at a multiple of the stride, not where the previous row's pixels ended,
    // which skips the row padding.
    const std::uint8_t* source = raw.data.data() + std::uint64_t{y} * raw.stride;
    for (std::uint32_t x = 0; x < raw.width; ++x, source += pixel_bytes) {
      std::uint8_t* target = image.pixels.data() + image.offset(x, y);
      // For a blue-first pixel the outer bytes swap: 10, 20, 30 is stored as 30, 20, 10.
      target[0] = source[blue_first ? 2 : 0];
      target[1] = source[1];
      target[2] = source[blue_first ? 0 : 2];
    }
  }
  return image;
}

// Joins several lambdas into one callable whose call operators overload each other, so std::visit
// can pick one by type. The deduction guide lets it be built without naming the lambda types.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

Result<RgbImage> decode_to_rgb(const ImageInput& input) {
  // Each kind of input is handled by its own lambda, and a new alternative in ImageInput needs one
  // added here.
  return std::visit(Overloaded{
                        [](const EncodedImage& encoded) { return image::decode(encoded.bytes); },
                        [](const std::filesystem::path& path) { return decode_file(path); },
                        [](const RawImage& raw) { return repack_raw(raw); },
                    },
                    input);
}

Result<RgbaImage> decode_file_to_rgba(const std::filesystem::path& path) {
  QUORVEL_TRY(const EncodedImageFile file, read_image_file(path));
  return image::decode_rgba(file.contents, file.format);
}

}  // namespace quorvel::preprocess
