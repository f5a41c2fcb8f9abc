// JPEG decoding through the TurboJPEG API.
#include <turbojpeg.h>

#include <memory>
#include <string>

#include "image_codecs.h"

namespace quorvel::image {
namespace {

struct TurboJpegDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboJpegHandle = std::unique_ptr<void, TurboJpegDeleter>;

QuorvelEngineError turbojpeg_failure(void* handle) {
  return QuorvelEngineError::image_decode(std::string(tjGetErrorStr2(handle)));
}

}  // namespace

Result<RgbImage> decode_jpeg(std::span<const std::uint8_t> bytes) {
  const TurboJpegHandle handle(tjInitDecompress());
  if (!handle) return turbojpeg_failure(nullptr);

  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace) != 0) {
    return turbojpeg_failure(handle.get());
  }
  // A tables-only stream parses without a frame.
  if (width <= 0 || height <= 0) return QuorvelEngineError::image_decode("the JPEG data holds no image");

  RgbImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  // The limit counts the decoder's own output: one channel for a grey JPEG.
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
  const std::uint64_t decoded_channels = colorspace == TJCS_GRAY ? 1 : 3;
  if (auto within = check_allocation_limit(image.width, image.height, pixels * decoded_channels); !within) {
    return std::move(within).error();
  }
  image.pixels.resize(pixels * 3);

  // Warnings (for example a truncated scan, which libjpeg fills in) still
  // leave a complete picture; only fatal errors fail the decode.
  if (tjDecompress2(handle.get(), bytes.data(), bytes.size(), image.pixels.data(), width, 0, height, TJPF_RGB,
                    TJFLAG_ACCURATEDCT) != 0 &&
      tjGetErrorCode(handle.get()) == TJERR_FATAL) {
    return turbojpeg_failure(handle.get());
  }
  return image;
}

}  // namespace quorvel::image
