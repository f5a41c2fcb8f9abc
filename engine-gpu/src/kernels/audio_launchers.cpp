/*
 * Launches the four audio kernels on a stream, each by the same steps: empty work returns success
 * without a launch, the 64-bit sizes are narrowed to the 32-bit types the launch takes, and device
 * pointers and sizes go to launch_with. Three of them run one block per frame or segment, while
 * power_gpu splits a flat count of bins into blocks. A size that doesn't fit ends the call with an
 * error before anything is launched.
 */
#include "quorvel/gpu/kernels/audio_launchers.h"

#include <limits>

#include "quorvel/gpu/kernels/launch_limits.h"

namespace quorvel::kernels {
namespace {

// The reduction of power_to_db_kernel is written for exactly this block size.
constexpr unsigned int kBlockThreads = 256;

// A one-dimensional launch of `blocks` groups of 256 threads, so 3 blocks start 768 threads.
cuda::LaunchShape blocks_of_256(unsigned int blocks) { return {{blocks, 1, 1}, {kBlockThreads, 1, 1}}; }

}  // namespace

Result<void> window_frame_gpu(const cuda::CudaStream& stream, const WindowFrameKernel& kernel,
                              const cuda::DeviceBuffer& samples, const cuda::DeviceBuffer& frame_starts,
                              const cuda::DeviceBuffer& hann, const cuda::DeviceBuffer& windowed, std::uint64_t n_fft,
                              std::uint64_t total_frames, std::uint64_t total_samples) {
  // Tested before the narrowing, so with no frames the other sizes are not checked at all.
  if (total_frames == 0) return ok();
  QUORVEL_TRY(const int fft_size, narrow_to_i32(n_fft, "window_frame: n_fft"));
  QUORVEL_TRY(const int sample_count, narrow_to_i32(total_samples, "window_frame: total_samples"));
  // The frame count sets the number of blocks and is not passed as an argument, so it may use the
  // full unsigned range.
  QUORVEL_TRY(const unsigned int frames, narrow_to_u32(total_frames, "window_frame: total_frames"));
  return kernel.function().launch_with(stream, blocks_of_256(frames), "launch window_frame", samples.device_pointer(),
                                       frame_starts.device_pointer(), hann.device_pointer(), windowed.device_pointer(),
                                       fft_size, sample_count);
}

Result<void> power_gpu(const cuda::CudaStream& stream, const PowerKernel& kernel, const cuda::DeviceBuffer& complex,
                       const cuda::DeviceBuffer& power, std::uint64_t total_frames, std::uint64_t n_freqs) {
  // An overflowing product becomes the largest 64-bit value, which narrow_to_i32 then rejects; a
  // wrapped product could look like a small valid count.
  const std::uint64_t total = checked_mul(total_frames, n_freqs).value_or(std::numeric_limits<std::uint64_t>::max());
  if (total == 0) return ok();
  QUORVEL_TRY(const int bins, narrow_to_i32(total, "power kernel total"));
  // Rounded up so that the last partial block is launched too: 256 bins give 1 block, 257 give
  // (257 + 255) / 256 = 2. The kernel also gets the exact bin count.
  const auto blocks = static_cast<unsigned int>((static_cast<std::uint64_t>(bins) + kBlockThreads - 1) / kBlockThreads);
  return kernel.function().launch_with(stream, blocks_of_256(blocks), "launch power_kernel", complex.device_pointer(),
                                       power.device_pointer(), bins);
}

Result<void> transpose_per_segment_gpu(const cuda::CudaStream& stream, const TransposeKernel& kernel,
                                       const cuda::DeviceBuffer& mel_col_major, const cuda::DeviceBuffer& mel_row_major,
                                       std::uint64_t n_segments, std::uint64_t n_mels, std::uint64_t frames_per_seg,
                                       std::optional<std::uint64_t> segment_step) {
  if (n_segments == 0) return ok();
  QUORVEL_TRY(const int bands, narrow_to_i32(n_mels, "transpose: n_mels"));
  QUORVEL_TRY(const int frames, narrow_to_i32(frames_per_seg, "transpose: frames_per_seg"));
  // With no segment_step the step equals frames_per_seg.
  QUORVEL_TRY(const int step, narrow_to_i32(segment_step.value_or(frames_per_seg), "transpose: segment_step"));
  QUORVEL_TRY(const unsigned int segments, narrow_to_u32(n_segments, "transpose: n_segments"));
  return kernel.function().launch_with(stream, blocks_of_256(segments), "launch transpose",
                                       mel_col_major.device_pointer(), mel_row_major.device_pointer(), bands, frames,
                                       step);
}

// mel is the one buffer passed, so there is no separate output; one block is launched per segment.
Result<void> power_to_db_gpu(const cuda::CudaStream& stream, const PowerToDbKernel& kernel,
                             const cuda::DeviceBuffer& mel, std::uint64_t total_segments, std::uint64_t n_mels,
                             float top_db, std::uint64_t frames_per_segment) {
  if (total_segments == 0) return ok();
  QUORVEL_TRY(const int bands, narrow_to_i32(n_mels, "power_to_db: n_mels"));
  QUORVEL_TRY(const int frames, narrow_to_i32(frames_per_segment, "power_to_db: frames_per_segment"));
  QUORVEL_TRY(const unsigned int segments, narrow_to_u32(total_segments, "power_to_db: total_segments"));
  return kernel.function().launch_with(stream, blocks_of_256(segments), "launch power_to_db", mel.device_pointer(),
                                       bands, frames, top_db);
}

}  // namespace quorvel::kernels
