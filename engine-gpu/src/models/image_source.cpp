/*
 * Brings an image input, whether a file path, encoded bytes or raw pixels, onto the GPU as RGB.
 * SourceImage::read does the file work on the host, and to_gpu then uploads raw pixels or gives
 * encoded bytes to the decoder, so a caller can time the two steps apart. decode_image_to_gpu runs
 * both in a row.
 */
#include "quorvel/gpu/models/image_source.h"

#include "quorvel/core/image/image_file.h"
#include "quorvel/gpu/decode/decode_log_target.h"
#include "quorvel/gpu/decode/host_upload.h"
#include "quorvel/types/readable_file.h"

namespace quorvel::models {

Result<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& path) {
  if (!has_metadata(path)) return QuorvelEngineError::image_not_found(path);
  return image::read_image_file(path, decode::kDecodeLogTarget);
}

Result<SourceImage> SourceImage::read(const ImageInput& image) {
  const auto* path = std::get_if<std::filesystem::path>(&image);
  // The other two forms carry their own data, so no file bytes are stored for them.
  if (path == nullptr) return SourceImage(image, {});
  QUORVEL_TRY(std::vector<std::uint8_t> bytes, read_image_file(*path));
  return SourceImage(image, std::move(bytes));
}

bool SourceImage::needs_decoder() const { return !std::holds_alternative<RawImage>(*image_); }

Result<GpuRgbImage> SourceImage::to_gpu(const cuda::CudaStream& stream, JpegDecoder& decoder) const {
  if (const auto* raw = std::get_if<RawImage>(image_)) {
    return decode::raw_to_gpu(stream, raw->data, raw->width, raw->height, raw->stride, raw->format);
  }
  if (const auto* encoded = std::get_if<EncodedImage>(image_)) return decoder.decode_to_gpu(stream, encoded->bytes);
  // An input that is neither raw nor encoded was a path, and read() has stored its bytes.
  return decoder.decode_to_gpu(stream, file_bytes_);
}

Result<GpuRgbImage> decode_image_to_gpu(const cuda::CudaStream& stream, JpegDecoder& decoder, const ImageInput& image) {
  QUORVEL_TRY(const SourceImage source, SourceImage::read(image));
  return source.to_gpu(stream, decoder);
}

}  // namespace quorvel::models
