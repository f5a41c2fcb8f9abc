// The GPU log-mel pass of one request: framing and Hann window, batched FFT,
// power, filterbank product, per-segment transpose and decibels, queued on the
// model's stream into the workspace's "mel_row" buffer, which then holds each
// segment's n_mels × F decibel spectrogram, band-major: the model's input.
#pragma once

#include <cstdint>
#include <memory>

#include "quorvel/gpu/audio/audio_workspace.h"
#include "quorvel/gpu/audio/batched_r2c_plan.h"
#include "quorvel/gpu/audio/mel_gemm.h"
#include "quorvel/gpu/audio/mel_pass_sizes.h"
#include "quorvel/gpu/kernels/audio_kernel.h"

namespace quorvel::audio {

// What a mel-spectrogram model prepares once at load; read-only afterwards.
struct MelFrontend {
  std::shared_ptr<const cuda::CudaStream> stream;
  std::uint64_t n_fft;
  std::uint64_t n_mels;
  float top_db;
  cuda::DeviceBuffer hann;        // n_fft floats
  cuda::DeviceBuffer filterbank;  // n_mels × (n_fft / 2 + 1) floats, row-major
  kernels::AudioKernels kernels;
  MelGemm gemm;
};

// Queues the six steps in order, each only after the previous one returned
// success; the first error is returned (those of the launchers, the plan's
// execution and the product). Preconditions: the workspace was ensured for
// `sizes`, the plan transforms sizes.total_frames frames, and `samples` and
// `frame_starts` hold the recording and build_frame_starts's list.
Result<void> run_mel_pipeline_into(const MelFrontend& frontend, const BatchedR2cPlan& plan,
                                   const cuda::DeviceBuffer& samples, const cuda::DeviceBuffer& frame_starts,
                                   std::uint64_t total_samples, const MelPassSizes& sizes,
                                   const AudioWorkspace& workspace);

}  // namespace quorvel::audio
