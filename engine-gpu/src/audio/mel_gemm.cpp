/*
 * Projects power spectra onto mel bands with one cuBLAS matrix product per pass. The handle is
 * created once for a stream and reused by each run, which expects buffers already sized for its
 * frame count.
 */
#include "quorvel/gpu/audio/mel_gemm.h"

#include "quorvel/gpu/cuda/step_error.h"
#include "quorvel/gpu/kernels/launch_limits.h"

namespace quorvel::audio {
namespace {

constexpr std::string_view kHandleInit = "cuBLAS handle init";

}  // namespace

Result<MelGemm> MelGemm::create(std::shared_ptr<const cuda::CudaStream> stream, std::uint64_t n_mels,
                                std::uint64_t n_freqs) {
  auto cublas = cuda::Cublas::load();
  // A missing library is reported under the same step name as a failed handle creation.
  if (!cublas) return cuda::with_step(kHandleInit, cublas.error());
  QUORVEL_TRY(cuda::CublasHandle handle,
              cuda::CublasHandle::create(std::move(*cublas), std::move(stream), kHandleInit));
  return MelGemm(std::move(handle), n_mels, n_freqs);
}

Result<void> MelGemm::run(const cuda::DeviceBuffer& filterbank, const cuda::DeviceBuffer& power,
                          const cuda::DeviceBuffer& mel, std::uint64_t total_frames) const {
  if (total_frames == 0) return ok();
  QUORVEL_TRY(const int bands, kernels::narrow_to_i32(n_mels_, "mel_gemm: n_mels"));
  QUORVEL_TRY(const int frames, kernels::narrow_to_i32(total_frames, "mel_gemm: total_frames"));
  // The product is n_mels × total_frames in column-major order, so the bands of one frame lie side
  // by side; the pipeline's transpose later turns this layout. With beta 0 the old contents of the
  // output are not read, so a reused buffer needs no clearing.
  QUORVEL_TRY(const int bins, kernels::narrow_to_i32(n_freqs_, "mel_gemm: n_freqs"));
  // Column-major view: the row-major filterbank is n_freqs × n_mels (used
  // transposed), the row-major power spectrum n_freqs × total_frames.
  return handle_.sgemm(
      {
          .op_a = cuda::Operation::Transpose,
          .op_b = cuda::Operation::None,
          .m = bands,
          .n = frames,
          .k = bins,
          .alpha = 1.0f,
          .a = filterbank.device_pointer(),
          .lda = bins,
          .b = power.device_pointer(),
          .ldb = bins,
          .beta = 0.0f,
          .c = mel.device_pointer(),
          .ldc = bands,
      },
      "cuBLAS sgemm");
}

}  // namespace quorvel::audio
