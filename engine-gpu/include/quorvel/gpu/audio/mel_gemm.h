// The mel filterbank applied to every frame's power spectrum in one
// single-precision matrix product on the model's stream (cuBLAS).
#pragma once

#include <cstdint>
#include <memory>

#include "quorvel/gpu/cuda/cublas.h"
#include "quorvel/gpu/cuda/device_buffer.h"

namespace quorvel::audio {

class MelGemm {
 public:
  // Opens cuBLAS and makes a handle bound to `stream` (default math mode).
  // Error ("ONNX Runtime error: {}"): "cuBLAS handle init: <cuBLAS status,
  // driver error or library loading error>"; nothing is left behind.
  static Result<MelGemm> create(std::shared_ptr<const cuda::CudaStream> stream, std::uint64_t n_mels,
                                std::uint64_t n_freqs);

  // mel[m + n_mels·t] = Σ_k filterbank[m][k] × power[t][k] for every band m
  // and frame t < total_frames: the row-major n_mels × n_freqs filterbank
  // times the row-major total_frames × n_freqs power spectrum, into a
  // column-major n_mels × total_frames output overwritten whole. total_frames
  // = 0 queues nothing. Errors ("ONNX Runtime error: {}"), checks in order:
  // "mel_gemm: n_mels {} > i32::MAX: {}", "mel_gemm: total_frames {} >
  // i32::MAX: {}", "mel_gemm: n_freqs {} > i32::MAX: {}"; "cuBLAS sgemm: <status>".
  Result<void> run(const cuda::DeviceBuffer& filterbank, const cuda::DeviceBuffer& power, const cuda::DeviceBuffer& mel,
                   std::uint64_t total_frames) const;

 private:
  MelGemm(cuda::CublasHandle handle, std::uint64_t n_mels, std::uint64_t n_freqs)
      : handle_(std::move(handle)), n_mels_(n_mels), n_freqs_(n_freqs) {}

  cuda::CublasHandle handle_;
  std::uint64_t n_mels_;
  std::uint64_t n_freqs_;
};

}  // namespace quorvel::audio
