/*
 * Turns an image given as encoded bytes, a file path or a raw pixel buffer into packed RGB. The
 * alternative held by the input picks the branch: the first two end in image::decode, while raw
 * pixels are checked and rearranged here. Failures come back as error results.
 */
#include "quorvel/core/preprocess_decode.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "quorvel/core/image_decode.h"
#include "quorvel/types/text.h"

namespace quorvel::preprocess {
namespace {

// Closes the file on each return path of decode_file. A unique_ptr does not call its deleter on
// null, so a failed open never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using OpenFile = std::unique_ptr<std::FILE, FileCloser>;

// The file system's description of the last failure, as the system words it.
QuorvelEngineError file_failure() {
  // Reads errno, so it must be called straight after the failing call, before another one can
  // change it.
  const std::error_code code(errno, std::system_category());
  return QuorvelEngineError::image_decode(code.message() + " (os error " + std::to_string(code.value()) + ")");
}

Result<std::vector<std::uint8_t>> read_whole_file(std::FILE* file) {
  std::vector<std::uint8_t> contents;
  std::vector<std::uint8_t> chunk(64 * 1024);
  while (true) {
    const std::size_t count = std::fread(chunk.data(), 1, chunk.size(), file);
    contents.insert(contents.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
    // A full chunk may have more behind it, so only a short read ends the loop, by end of file or
    // by error. A file of exactly 65536 bytes therefore takes a second read, which returns 0.
    if (count == chunk.size()) continue;
    if (std::ferror(file)) return file_failure();
    return contents;
  }
}

Result<RgbImage> decode_file(const std::filesystem::path& path) {
  struct stat metadata {};
  // Tested before the open so that a path that cannot be looked up gives image_not_found, while a
  // file that is there but cannot be opened gives the system's own message.
  if (::stat(path.c_str(), &metadata) != 0) return QuorvelEngineError::image_not_found(path);

  const OpenFile file(std::fopen(path.c_str(), "rb"));
  if (!file) return file_failure();
  const std::optional<image::ImageFormat> format = image::format_from_extension(path);
  if (!format && !path.has_extension()) {
    return QuorvelEngineError::image_decode("the file name has no extension naming an image format");
  }
  if (!format) {
    return QuorvelEngineError::image_decode("the file extension " + path_display(path.extension()) +
                                            " was not recognized as an image format");
  }
  QUORVEL_TRY(const std::vector<std::uint8_t> contents, read_whole_file(file.get()));
  return image::decode(contents, *format);
}

// Drops row padding and any fourth byte of a pixel, and puts red first.
Result<RgbImage> repack_raw(const RawImage& raw) {
  const std::uint32_t pixel_bytes = bytes_per_pixel(raw.format);
  const std::uint64_t packed_row_bytes = std::uint64_t{raw.width} * pixel_bytes;
  // The stride may exceed the pixels of a row but not fall short of them: 10 pixels of 3 bytes
  // need 30, and a stride of 32 leaves 2 bytes that are skipped.
  if (packed_row_bytes > UINT32_MAX || raw.stride < packed_row_bytes) {
    return QuorvelEngineError::invalid_stride(raw.stride, raw.width, pixel_bytes);
  }
  // The last row must be present with its full stride too, padding included.
  const std::uint64_t needed = std::uint64_t{raw.stride} * raw.height;
  if (raw.data.size() < needed) {
    return QuorvelEngineError::image_decode("Raw buffer too small: got " + std::to_string(raw.data.size()) +
                                            " bytes, expected at least " + std::to_string(needed) + " (" +
                                            std::to_string(raw.width) + "x" + std::to_string(raw.height) +
                                            " stride=" + std::to_string(raw.stride) + ")");
  }

  const bool blue_first = raw.format == PixelFormat::Bgr || raw.format == PixelFormat::Bgra;
  RgbImage image{raw.width, raw.height, std::vector<std::uint8_t>(std::uint64_t{raw.width} * raw.height * 3)};
  for (std::uint32_t y = 0; y < raw.height; ++y) {
    const std::uint8_t* source = raw.data.data() + std::uint64_t{y} * raw.stride;
    for (std::uint32_t x = 0; x < raw.width; ++x, source += pixel_bytes) {
      std::uint8_t* target = image.pixels.data() + image.offset(x, y);
      target[0] = source[blue_first ? 2 : 0];
      target[1] = source[1];
      target[2] = source[blue_first ? 0 : 2];
    }
  }
  return image;
}

// Joins several lambdas into one callable, so that std::visit picks the handler by the type held.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

Result<RgbImage> decode_to_rgb(const ImageInput& input) {
  return std::visit(Overloaded{
                        [](const EncodedImage& encoded) { return image::decode(encoded.bytes); },
                        [](const std::filesystem::path& path) { return decode_file(path); },
                        [](const RawImage& raw) { return repack_raw(raw); },
                    },
                    input);
}

}  // namespace quorvel::preprocess
