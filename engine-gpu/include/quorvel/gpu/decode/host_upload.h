// Images that reach device memory through the host: encoded bytes decoded by
// the host decoder, and raw pixel buffers repacked to RGB.
#pragma once

#include <cstdint>
#include <span>

#include "quorvel/gpu/cuda/stream.h"
#include "quorvel/gpu/decode/gpu_rgb_image.h"
#include "quorvel/types/inputs.h"

namespace quorvel::decode {

// Decodes JPEG or PNG bytes on the host (format from the content, 512 MiB
// limit, never rotated) and uploads the RGB pixels; the stream is synchronised
// on success. Errors: the host decoder's "Failed to decode image: {}"; "decoded
// image has zero width or height" (same kind); "clone_htod: {}" and
// "stream.synchronize: {}" ("ONNX Runtime error: {}").
Result<GpuRgbImage> decode_via_cpu_fallback(const cuda::CudaStream& stream, std::span<const std::uint8_t> bytes);

// Repacks raw pixels (rows `stride` bytes apart, alpha ignored) to RGB on the
// host and uploads them; the stream is synchronised on success. Errors, in
// this order: "Raw image has zero width or height" ("Failed to decode image:
// {}"); "Invalid stride: ..."; "Raw buffer too small: {} < expected {}"
// (length, stride × height); "clone_htod (raw): {}" and "synchronize (raw): {}"
// ("ONNX Runtime error: {}").
Result<GpuRgbImage> raw_to_gpu(const cuda::CudaStream& stream, std::span<const std::uint8_t> data, std::uint32_t width,
                               std::uint32_t height, std::uint32_t stride, PixelFormat format);

}  // namespace quorvel::decode
