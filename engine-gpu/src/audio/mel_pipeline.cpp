/*
 * Turns samples on the device into decibel mel slabs, one per segment, left in the workspace's
 * mel_row. Each step reads what the step before it wrote, so the order is fixed, and the first
 * error ends the pass. The workspace must already be grown to the needs in sizes, and the plan
 * must be built for the same n_fft and total_frames.
 */
#include "quorvel/gpu/audio/mel_pipeline.h"

#include "quorvel/gpu/kernels/audio_launchers.h"

namespace quorvel::audio {

Result<void> run_mel_pipeline_into(const MelFrontend& frontend, const BatchedR2cPlan& plan,
                                   const cuda::DeviceBuffer& samples, const cuda::DeviceBuffer& frame_starts,
                                   std::uint64_t total_samples, const MelPassSizes& sizes,
                                   const AudioWorkspace& workspace) {
  const cuda::CudaStream& stream = *frontend.stream;
  const kernels::AudioKernels& kernels = frontend.kernels;
  const std::uint64_t n_freqs = frontend.n_fft / 2 + 1;
  if (auto done =
          kernels::window_frame_gpu(stream, kernels.window_frame, samples, frame_starts, frontend.hann,
                                    workspace.windowed.buffer(), frontend.n_fft, sizes.total_frames, total_samples);
      !done) {
    return done;
  }
  if (auto done = plan.execute(workspace.windowed.buffer(), workspace.complex.buffer()); !done) return done;
  if (auto done = kernels::power_gpu(stream, kernels.power, workspace.complex.buffer(), workspace.power.buffer(),
                                     sizes.total_frames, n_freqs);
      !done) {
    return done;
  }
  if (auto done = frontend.gemm.run(frontend.filterbank, workspace.power.buffer(), workspace.mel_col.buffer(),
                                    sizes.total_frames);
      !done) {
    return done;
  }
  // Frames shared by overlapping segments are computed once up to here and copied out now: 3
  // segments of 100 frames at step 50 read 200 columns and fill 3 slabs of 100.
  if (auto done = kernels::transpose_per_segment_gpu(stream, kernels.transpose, workspace.mel_col.buffer(),
                                                     workspace.mel_row.buffer(), sizes.segments, frontend.n_mels,
                                                     sizes.frames_per_segment, sizes.segment_step);
      !done) {
    return done;
  }
  // Runs after the transpose because only then does each segment own its frames.
  return kernels::power_to_db_gpu(stream, kernels.power_to_db, workspace.mel_row.buffer(), sizes.segments,
                                  frontend.n_mels, frontend.top_db, sizes.frames_per_segment);
}

}  // namespace quorvel::audio
