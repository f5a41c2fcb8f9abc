/*
 * Produces GPU images from pictures decoded or repacked on the host. Encoded bytes go through the
 * host image decoder and raw pixels through the preprocessing conversion, after their dimensions,
 * stride and size are checked. Both roads end in upload, which allocates the device buffer, copies
 * the RGB pixels block by block so that a stop request is noticed during a large copy, and waits
 * for the stream.
 */
#include "quorvel/gpu/decode/host_upload.h"

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "quorvel/core/image/image_decode.h"
#include "quorvel/core/preprocess/preprocess_decode.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/checked_blocks.h"

namespace quorvel::decode {
namespace {

// Bytes copied to the device between two asks of the stop scope: a decoded
// photo of 100 megapixels is 300 MB.
constexpr std::size_t kUploadBytesPerStopCheck = std::size_t{1} << 21;

Result<GpuRgbImage> upload(const cuda::CudaStream& stream, const RgbImage& image, std::string_view copy_step,
                           std::string_view synchronize_step) {
  const std::span<const std::byte> pixels = std::as_bytes(std::span(image.pixels));
  QUORVEL_TRY(cuda::DeviceBuffer buffer, cuda::DeviceBuffer::alloc(stream, pixels.size(), copy_step));
  // Each block is the half-open byte range from first to end. At 2 MiB a block, a 300 MB picture
  // is copied in about 144 pieces.
  if (auto copied = for_each_checked_block(pixels.size(), kUploadBytesPerStopCheck,
                                           [&](std::size_t first, std::size_t end) {
                                             return buffer.copy_from_host(
                                                 stream, first, pixels.subspan(first, end - first), copy_step);
                                           });
      !copied) {
    return std::move(copied).error();
  }
  // The callers' RgbImage is a local that dies soon after this returns, so the stream has to be
  // finished with its pixels by then.
  if (auto synchronized = stream.synchronize(synchronize_step); !synchronized) {
    return std::move(synchronized).error();
  }
  return GpuRgbImage{std::move(buffer), image.width, image.height};
}

}  // namespace

Result<GpuRgbImage> decode_via_cpu_fallback(const cuda::CudaStream& stream, std::span<const std::uint8_t> bytes) {
  QUORVEL_TRY(const RgbImage image, image::decode(bytes));
  // An empty picture is refused here, before upload would ask for a device buffer of zero bytes.
  if (image.width == 0 || image.height == 0) {
    return QuorvelEngineError::image_decode("decoded image has zero width or height");
  }
  return upload(stream, image, "clone_htod", "stream.synchronize");
}

Result<GpuRgbImage> raw_to_gpu(const cuda::CudaStream& stream, std::span<const std::uint8_t> data, std::uint32_t width,
                               std::uint32_t height, std::uint32_t stride, PixelFormat format) {
  if (width == 0 || height == 0) return QuorvelEngineError::image_decode("Raw image has zero width or height");
  const std::uint32_t pixel_bytes = bytes_per_pixel(format);
  // Multiplied in 64 bits: at 3 bytes a pixel, a width of 1431655766 would wrap to 2 in 32 bits
  // and pass. A stride larger than the row is accepted as padding.
  if (std::uint64_t{width} * pixel_bytes > stride)
    return QuorvelEngineError::invalid_stride(stride, width, pixel_bytes);
  // The last row must carry its padding too: 100 RGB pixels a row with stride 320 and 10 rows need
  // 3200 bytes, although the last pixel ends at 3180. Two 32-bit factors cannot overflow the
  // 64-bit product.
  const std::uint64_t expected = std::uint64_t{stride} * height;
  if (data.size() < expected) {
    return QuorvelEngineError::image_decode("Raw buffer too small: " + std::to_string(data.size()) + " < expected " +
                                            std::to_string(expected));
  }
  // The host repacking, whose own checks the ones above already passed.
  const std::span<const std::uint8_t> rows = data.first(static_cast<std::size_t>(expected));
  // RawImage is given a vector of its own, so the borrowed rows are copied; bytes past the
  // expected size are left out.
  std::vector<std::uint8_t> copied =
      allocating(expected, [&] { return std::vector<std::uint8_t>(rows.begin(), rows.end()); });
  const ImageInput raw = RawImage{std::move(copied), width, height, stride, format};
  QUORVEL_TRY(const RgbImage image, preprocess::decode_to_rgb(raw));
  return upload(stream, image, "clone_htod (raw)", "synchronize (raw)");
}

}  // namespace quorvel::decode
