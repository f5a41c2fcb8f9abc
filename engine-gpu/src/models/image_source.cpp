#include "quorvel/gpu/models/image_source.h"

#include "quorvel/gpu/decode/host_upload.h"
#include "quorvel/types/readable_file.h"

namespace quorvel::models {

Result<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& path) {
  if (!has_metadata(path)) return QuorvelEngineError::image_not_found(path);
  return read_file(path);
}

Result<GpuRgbImage> decode_image_to_gpu(const cuda::CudaStream& stream, JpegDecoder& decoder,
                                        const ImageInput& image) {
  if (const auto* raw = std::get_if<RawImage>(&image)) {
    return decode::raw_to_gpu(stream, raw->data, raw->width, raw->height, raw->stride, raw->format);
  }
  if (const auto* encoded = std::get_if<EncodedImage>(&image)) return decoder.decode_to_gpu(stream, encoded->bytes);
  QUORVEL_TRY(const std::vector<std::uint8_t> bytes, read_image_file(std::get<std::filesystem::path>(image)));
  return decoder.decode_to_gpu(stream, bytes);
}

}  // namespace quorvel::models
