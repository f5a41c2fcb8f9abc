// Getting a request's image into device memory: a file is read whole, encoded
// bytes go to a JPEG decoder, raw pixels are repacked and uploaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "quorvel/gpu/cuda/stream.h"
#include "quorvel/gpu/decode/gpu_rgb_image.h"
#include "quorvel/gpu/decode/jpeg_decoder.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/result.h"

namespace quorvel::models {

// The whole file (image::read_image_file: at most the image file limit, a
// JPEG cut short warned about on "quorvel_engine_gpu::decode"). "Image file
// not found: {}" when its metadata cannot be read (the path as given); "IO
// error: {}" when it cannot be read, is not a regular file or is too large.
Result<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& path);

// A request's image with its file, if it names one, read whole: raw pixels
// to upload or encoded bytes to decode. Borrows the input, which must outlive it.
class SourceImage {
 public:
  // A file is read with read_image_file (its errors); the other inputs are borrowed.
  static Result<SourceImage> read(const ImageInput& image);

  // False for raw pixels, which are uploaded without a decoder.
  bool needs_decoder() const;

  // Raw pixels through decode::raw_to_gpu, bytes through `decoder` (untouched
  // for raw pixels). Their errors pass unchanged.
  Result<GpuRgbImage> to_gpu(const cuda::CudaStream& stream, JpegDecoder& decoder) const;

 private:
  SourceImage(const ImageInput& image, std::vector<std::uint8_t> file_bytes)
      : image_(&image), file_bytes_(std::move(file_bytes)) {}

  const ImageInput* image_;
  std::vector<std::uint8_t> file_bytes_;  // empty unless the input is a file
};

// SourceImage::read, then to_gpu.
Result<GpuRgbImage> decode_image_to_gpu(const cuda::CudaStream& stream, JpegDecoder& decoder, const ImageInput& image);

}  // namespace quorvel::models
