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

// The whole file. "Image file not found: {}" when its metadata cannot be read
// (the path as given); "IO error: {}" when it cannot be read or is not a
// regular file (read_file).
Result<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& path);

// Encoded bytes and files through `decoder` (a file read as above), raw pixels
// through decode::raw_to_gpu. Decoding errors pass unchanged.
Result<GpuRgbImage> decode_image_to_gpu(const cuda::CudaStream& stream, JpegDecoder& decoder,
                                        const ImageInput& image);

}  // namespace quorvel::models
