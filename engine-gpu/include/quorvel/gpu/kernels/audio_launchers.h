// Host-side launchers of the GPU log-mel front-end's kernels. Each checks its
// launch quantities, makes the stream's context current and queues at most
// one kernel on the stream (blocks of 256 threads), without waiting for it. A
// work count of 0 queues nothing and succeeds. Nothing is queued after a
// failed check. Every error is of the "ONNX Runtime error: {}" kind; a failed
// launch is "launch <label>: <driver error>". Kernel faults surface at the
// next stream operation that reports errors.
#pragma once

#include <cstdint>
#include <optional>

#include "quorvel/gpu/cuda/device_buffer.h"
#include "quorvel/gpu/kernels/audio_kernel.h"

namespace quorvel::kernels {

// windowed[f·n_fft + i] = samples[frame_starts[f] + i] × hann[i] for every
// frame f < total_frames, with samples outside [0, total_samples) read as 0.
// Checks in order: "window_frame: n_fft {} > i32::MAX: {}", "window_frame:
// total_samples {} > i32::MAX: {}", "window_frame: total_frames > u32: {}".
Result<void> window_frame_gpu(const cuda::CudaStream& stream, const WindowFrameKernel& kernel,
                              const cuda::DeviceBuffer& samples, const cuda::DeviceBuffer& frame_starts,
                              const cuda::DeviceBuffer& hann, const cuda::DeviceBuffer& windowed, std::uint64_t n_fft,
                              std::uint64_t total_frames, std::uint64_t total_samples);

// power[j] = re² + im² of complex[j] for j < total_frames × n_freqs.
// Check: "power kernel total {} > i32::MAX: {}" (a product beyond 64 bits is
// reported with the largest 64-bit value).
Result<void> power_gpu(const cuda::CudaStream& stream, const PowerKernel& kernel, const cuda::DeviceBuffer& complex,
                       const cuda::DeviceBuffer& power, std::uint64_t total_frames, std::uint64_t n_freqs);

// Each segment's n_mels × frames_per_seg slab from column-major (band m of
// frame t at m + n_mels·t) to row-major [n_mels][frames_per_seg], into a
// separate buffer. Segment s's frames start at frame s × segment_step of the
// input: by default frames_per_seg (slabs side by side), fewer when segments
// share frames. Checks in order: "transpose: n_mels {} > i32::MAX: {}",
// "transpose: frames_per_seg {} > i32::MAX: {}", "transpose: segment_step {}
// > i32::MAX: {}", "transpose: n_segments > u32: {}".
Result<void> transpose_per_segment_gpu(const cuda::CudaStream& stream, const TransposeKernel& kernel,
                                       const cuda::DeviceBuffer& mel_col_major, const cuda::DeviceBuffer& mel_row_major,
                                       std::uint64_t n_segments, std::uint64_t n_mels, std::uint64_t frames_per_seg,
                                       std::optional<std::uint64_t> segment_step = std::nullopt);

// In place, per segment slab: 10 × log10(max(v, 1e-10)), then a floor at the
// slab's own maximum minus top_db. Checks in order: "power_to_db: n_mels {} >
// i32::MAX: {}", "power_to_db: frames_per_segment {} > i32::MAX: {}",
// "power_to_db: total_segments > u32: {}".
Result<void> power_to_db_gpu(const cuda::CudaStream& stream, const PowerToDbKernel& kernel,
                             const cuda::DeviceBuffer& mel, std::uint64_t total_segments, std::uint64_t n_mels,
                             float top_db, std::uint64_t frames_per_segment);

}  // namespace quorvel::kernels
