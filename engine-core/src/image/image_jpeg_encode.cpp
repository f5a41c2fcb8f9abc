// JPEG encoding through the TurboJPEG API.
#include <turbojpeg.h>

#include <memory>
#include <string>

#include "quorvel/core/image/image_encode.h"
#include "quorvel/types/allocation.h"

namespace quorvel::image {
namespace {

struct TurboJpegDeleter {
  void operator()(void* handle) const { tjDestroy(handle); }
};
using TurboJpegHandle = std::unique_ptr<void, TurboJpegDeleter>;

struct TurboJpegBufferDeleter {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};
using TurboJpegBuffer = std::unique_ptr<unsigned char, TurboJpegBufferDeleter>;

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg(const RgbImage& image, int quality) {
  const TurboJpegHandle handle(tjInitCompress());
  if (!handle) return QuorvelEngineError::message(std::string(tjGetErrorStr2(nullptr)));
  // TurboJPEG refuses sides beyond int; so does the JPEG format (65,535).
  if (image.width == 0 || image.height == 0 || image.width > 65535 || image.height > 65535) {
    return QuorvelEngineError::message("a JPEG cannot hold a " + std::to_string(image.width) + "x" +
                                       std::to_string(image.height) + " image");
  }
  unsigned char* raw_output = nullptr;
  unsigned long output_size = 0;
  const int status =
      tjCompress2(handle.get(), image.pixels.data(), static_cast<int>(image.width), 0, static_cast<int>(image.height),
                  TJPF_RGB, &raw_output, &output_size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
  const TurboJpegBuffer output(raw_output);
  if (status != 0) return QuorvelEngineError::message(std::string(tjGetErrorStr2(handle.get())));
  return allocating(output_size, [&] { return std::vector<std::uint8_t>(output.get(), output.get() + output_size); });
}

}  // namespace quorvel::image
