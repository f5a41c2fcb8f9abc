// JPEG decoding through the TurboJPEG API.
#include <turbojpeg.h>

#include <memory>
#include <string>

#include "image_codecs.h"
#include "quorvel/types/allocation.h"

namespace quorvel::image {
namespace {

struct TurboJpegDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboJpegHandle = std::unique_ptr<void, TurboJpegDeleter>;

QuorvelEngineError turbojpeg_failure(void* handle) {
  return QuorvelEngineError::image_decode(std::string(tjGetErrorStr2(handle)));
}

// TurboJPEG's interleaved output with `Channels` samples a pixel; RGBA gets
// the largest alpha.
template <std::uint32_t Channels>
constexpr int kPixelFormat = Channels == 4 ? TJPF_RGBA : TJPF_RGB;

template <std::uint32_t Channels>
Result<PackedImage<Channels>> decode_jpeg_as(std::span<const std::uint8_t> bytes) {
  const TurboJpegHandle handle(tjInitDecompress());
  if (!handle) return turbojpeg_failure(nullptr);

  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;  // asked for by the call; every colour space decodes to the layout requested
  if (tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling, &colorspace) != 0) {
    return turbojpeg_failure(handle.get());
  }
  // A tables-only stream parses without a frame.
  if (width <= 0 || height <= 0) return QuorvelEngineError::image_decode("the JPEG data holds no image");

  PackedImage<Channels> image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
  // The limit counts the buffer the picture is decoded into, whatever the
  // JPEG's own colour space: three channels for a grey JPEG.
  const std::uint64_t pixel_bytes = std::uint64_t{image.width} * image.height * Channels;
  if (auto within = check_allocation_limit(image.width, image.height, pixel_bytes); !within) {
    return std::move(within).error();
  }
  image.pixels = sized_vector<std::uint8_t>(pixel_bytes);

  // Warnings (for example a truncated scan, which libjpeg fills in) still
  // leave a complete picture; only fatal errors fail the decode.
  if (tjDecompress2(handle.get(), bytes.data(), bytes.size(), image.pixels.data(), width, 0, height,
                    kPixelFormat<Channels>, TJFLAG_ACCURATEDCT) != 0 &&
      tjGetErrorCode(handle.get()) == TJERR_FATAL) {
    return turbojpeg_failure(handle.get());
  }
  return image;
}

}  // namespace

Result<RgbImage> decode_jpeg(std::span<const std::uint8_t> bytes) { return decode_jpeg_as<3>(bytes); }

Result<RgbaImage> decode_jpeg_rgba(std::span<const std::uint8_t> bytes) { return decode_jpeg_as<4>(bytes); }

}  // namespace quorvel::image
