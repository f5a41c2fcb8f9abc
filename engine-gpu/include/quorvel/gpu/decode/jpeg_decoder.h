// The nvJPEG decoder of one owner (a runner, the engine's shared decoder or a
// pool entry), used by one thread at a time behind its owner's mutex.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "quorvel/gpu/cuda/stream.h"
#include "quorvel/gpu/decode/gpu_rgb_image.h"
#include "quorvel/nvjpeg/nvjpeg_lib.h"

namespace quorvel {

class JpegDecoder {
 public:
  // Whether a fallback to the host decoder is logged: the tiled runner's
  // decoder falls back silently, every other one warns.
  enum class FallbackReport : std::uint8_t { Warn, Silent };

  // Opens nvJPEG through the process-wide cell and creates a library handle and
  // a decoding state. Errors: "nvjpeg runtime unavailable: {}" with the cell's
  // error; "nvjpegCreateSimple failed: status={}" and "nvjpegJpegStateCreate
  // failed: status={}" ("ONNX Runtime error: {}").
  static Result<JpegDecoder> create(std::shared_ptr<const cuda::CudaContext> context, FallbackReport report);

  JpegDecoder(JpegDecoder&& other) noexcept;
  JpegDecoder& operator=(JpegDecoder&& other) noexcept;
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;
  // Destroys the state, then the handle, ignoring their statuses.
  ~JpegDecoder();

  // Decodes JPEG or PNG bytes into a new device image; the stream is
  // synchronised on success. JPEGs are decoded by nvJPEG unless
  // QUORVEL_ENGINE_GPU_FORCE_CPU_DECODE is exactly "1" (read on every call),
  // their EXIF orientation is 2 or more, or nvJPEG fails; those and every
  // other image go to the host decoder (decode_via_cpu_fallback), and a
  // fallback after a failure logs a warning on "quorvel_engine_gpu::decode"
  // (field `error`: the failure) unless the decoder is silent. Only the host
  // decoder's errors reach the caller.
  Result<GpuRgbImage> decode_to_gpu(const cuda::CudaStream& stream, std::span<const std::uint8_t> bytes);

 private:
  JpegDecoder(std::shared_ptr<const cuda::CudaContext> context, const nvjpeg_sys::NvjpegLib& library,
              nvjpeg_sys::nvjpegHandle_t handle, nvjpeg_sys::nvjpegJpegState_t state, FallbackReport report)
      : context_(std::move(context)), library_(&library), handle_(handle), state_(state), report_(report) {}

  // The nvJPEG road alone; its errors trigger the fallback.
  Result<GpuRgbImage> decode_with_nvjpeg(const cuda::CudaStream& stream, std::span<const std::uint8_t> bytes);
  void destroy() noexcept;

  std::shared_ptr<const cuda::CudaContext> context_;
  const nvjpeg_sys::NvjpegLib* library_;  // the process-wide cell's, never unloaded
  nvjpeg_sys::nvjpegHandle_t handle_;
  nvjpeg_sys::nvjpegJpegState_t state_;
  FallbackReport report_;
};

}  // namespace quorvel
