/*
 * Decodes JPEGs to RGB in device memory with nvJPEG, and on the host when that fails or the
 * environment asks for it. A decoder holds one nvJPEG handle and one decode state, made by create
 * and reused by each decode. decode_to_gpu chooses the road: decode_with_nvjpeg reports whatever
 * it cannot handle as an error, and that error is what sends the same bytes to the host decoder.
 * The caller therefore sees the host decoder's error, while nvJPEG's appears only in the log, when
 * warnings are on.
 */
#include "quorvel/gpu/decode/jpeg_decoder.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "quorvel/core/image/decode_budget.h"
#include "quorvel/core/image/decode_limit.h"
#include "quorvel/gpu/decode/decode_log_target.h"
#include "quorvel/gpu/decode/exif_orientation.h"
#include "quorvel/gpu/decode/host_upload.h"
#include "quorvel/nvjpeg/nvjpeg_loader.h"
#include "quorvel/types/logging.h"

namespace quorvel {
namespace {

using namespace nvjpeg_sys;

std::string status_text(nvjpegStatus_t status) { return std::to_string(static_cast<std::uint32_t>(status)); }

bool host_decode_forced() {
  // Only the exact value "1" forces the host; "true" or an empty value does not. It is read at
  // each decode, so a change takes effect on a decoder that already exists.
  const char* value = std::getenv("QUORVEL_ENGINE_GPU_FORCE_CPU_DECODE");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace

Result<JpegDecoder> JpegDecoder::create(std::shared_ptr<const cuda::CudaContext> context, FallbackReport report) {
  // The outcome is held by reference, and the decoder goes on using the library inside it for its
  // calls and its teardown.
  const dynamic::NvjpegOutcome& outcome = dynamic::nvjpeg();
  if (const auto* failure = std::get_if<NvjpegInitError>(&outcome)) {
    return QuorvelEngineError::nvjpeg_unavailable(failure->display());
  }
  const NvjpegLib& library = std::get<NvjpegLib>(outcome);
  nvjpegHandle_t handle = nullptr;
  if (const nvjpegStatus_t status = library.nvjpegCreateSimple(&handle); status != NVJPEG_STATUS_SUCCESS) {
    return QuorvelEngineError::ort("nvjpegCreateSimple failed: status=" + status_text(status));
  }
  nvjpegJpegState_t state = nullptr;
  if (const nvjpegStatus_t status = library.nvjpegJpegStateCreate(handle, &state); status != NVJPEG_STATUS_SUCCESS) {
    // No JpegDecoder owns the handle yet, so it has to be destroyed by hand on this path.
    library.nvjpegDestroy(handle);
    return QuorvelEngineError::ort("nvjpegJpegStateCreate failed: status=" + status_text(status));
  }
  return JpegDecoder(std::move(context), library, handle, state, report);
}

// The source is left with a null handle and state, which destroy skips, so each is released once.
JpegDecoder::JpegDecoder(JpegDecoder&& other) noexcept
    : context_(std::move(other.context_)),
      library_(other.library_),
      handle_(std::exchange(other.handle_, nullptr)),
      state_(std::exchange(other.state_, nullptr)),
      report_(other.report_) {}

JpegDecoder& JpegDecoder::operator=(JpegDecoder&& other) noexcept {
  if (this != &other) {
    // Runs before library_ is replaced, because the old state and handle must be released through
    // the library that made them.
    destroy();
    context_ = std::move(other.context_);
    library_ = other.library_;
    handle_ = std::exchange(other.handle_, nullptr);
    state_ = std::exchange(other.state_, nullptr);
    report_ = other.report_;
  }
  return *this;
}

JpegDecoder::~JpegDecoder() { destroy(); }

void JpegDecoder::destroy() noexcept {
  // Teardown statuses are ignored: nothing can be done about them here.
  if (state_ != nullptr) library_->nvjpegJpegStateDestroy(std::exchange(state_, nullptr));
  // The handle goes after the state, which was created from it. Both are nulled as they are
  // released, so destroy may run again without effect.
  if (handle_ != nullptr) library_->nvjpegDestroy(std::exchange(handle_, nullptr));
}

Result<GpuRgbImage> JpegDecoder::decode_to_gpu(const cuda::CudaStream& stream, std::span<const std::uint8_t> bytes) {
  if (host_decode_forced()) return decode::decode_via_cpu_fallback(stream, bytes);
  Result<GpuRgbImage> decoded = decode_with_nvjpeg(stream, bytes);
  if (decoded) return decoded;
  // The warning covers expected detours too, such as a rotated photo; FallbackReport decides
  // whether it is logged, not whether the host decoder runs.
  if (report_ == FallbackReport::Warn) {
    log_event(LogLevel::Warn, decode::kDecodeLogTarget,
              "nvjpeg decode failed; falling back to CPU decode (libjpeg-turbo/libpng)",
              {{"error", decoded.error().display()}});
  }
  return decode::decode_via_cpu_fallback(stream, bytes);
}

Result<GpuRgbImage> JpegDecoder::decode_with_nvjpeg(const cuda::CudaStream& stream,
                                                    std::span<const std::uint8_t> bytes) {
  // Orientation 1 is upright and a missing tag is treated the same way. From 2 up the picture
  // needs turning or mirroring, which the nvJPEG call below does not do, so the error hands it to
  // the host.
  if (const std::optional<std::uint16_t> orientation = decode::exif_orientation(bytes);
      orientation && *orientation >= 2) {
    return QuorvelEngineError::image_decode("EXIF orientation requires CPU fallback");
  }
  int components = 0;
  nvjpegChromaSubsampling_t subsampling = 0;
  int widths[NVJPEG_MAX_COMPONENT] = {};
  int heights[NVJPEG_MAX_COMPONENT] = {};
  if (const nvjpegStatus_t status =
          library_->nvjpegGetImageInfo(handle_, bytes.data(), bytes.size(), &components, &subsampling, widths, heights);
      status != NVJPEG_STATUS_SUCCESS) {
    return QuorvelEngineError::image_decode("nvjpegGetImageInfo failed: status=" + status_text(status));
  }
  // Checked while still signed: after the casts below, a negative size would read as a huge one.
  // Entry 0 is the first component, whose size is taken as the picture's.
  if (widths[0] <= 0 || heights[0] <= 0)
    return QuorvelEngineError::image_decode("nvjpeg reported zero width or height");
  const auto width = static_cast<std::uint32_t>(widths[0]);
  const auto height = static_cast<std::uint32_t>(heights[0]);
  // The host decoder's refusals from the header and the bytes (its limits,
  // counted as the host decode would hold it, the colour conversion, the
  // scan count), then its admission: a JPEG the host road refuses is neither
  // allocated on the device nor handed to nvJPEG, which has no scan limit of
  // its own, and the device decode waits its turn in the process's budget.
  QUORVEL_TRY(image::DecodeBudget::Ticket admitted, image::admit_jpeg_rgb_decode(bytes));
  // Three interleaved bytes a pixel with no padding between rows, counted in 64 bits: 4000 x 3000
  // gives rows of 12000 bytes and 36000000 bytes in all.
  const std::uint64_t row_bytes = std::uint64_t{width} * 3;
  const std::uint64_t image_bytes = row_bytes * height;
  // Not zeroed: a successful decode writes every byte and a failed one drops
  // the buffer. The step keeps its established name in allocation errors.
  QUORVEL_TRY(cuda::DeviceBuffer buffer, cuda::DeviceBuffer::alloc(stream, image_bytes, "alloc_zeros"));
  nvjpegImage_t destination{};
  // Interleaved output (NVJPEG_OUTPUT_RGBI) uses channel 0 alone; the other channels stay null
  // from the initialisation above.
  destination.channel[0] = reinterpret_cast<unsigned char*>(static_cast<std::uintptr_t>(buffer.device_pointer()));
  destination.pitch[0] = row_bytes;
  if (const nvjpegStatus_t status =
          library_->nvjpegDecode(handle_, state_, bytes.data(), bytes.size(), NVJPEG_OUTPUT_RGBI, &destination,
                                 reinterpret_cast<cudaStream_t>(stream.handle()));
      status != NVJPEG_STATUS_SUCCESS) {
    return QuorvelEngineError::image_decode("nvjpegDecode failed: status=" + status_text(status) +
                                            " (likely non-baseline / progressive)");
  }
  // nvjpegDecode may return while work is still queued on the stream, so its success alone does
  // not mean the pixels are there. A failure here also leads to the host decode.
  if (auto synchronized = stream.synchronize("stream.synchronize"); !synchronized) {
    return std::move(synchronized).error();
  }
  // The ticket is passed on only once the picture is complete; on the error returns above it ends
  // with this function's locals, before the host decoder starts on the same bytes.
  image::hold_picture(std::move(admitted), image_bytes);
  return GpuRgbImage{std::move(buffer), width, height};
}

}  // namespace quorvel
