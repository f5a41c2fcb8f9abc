/*
 * Builds the window and the mel filterbank in host memory, then copies each to the GPU on the
 * caller's stream and returns an owning device buffer or the error that stopped it.
 */
#include "quorvel/gpu/audio/mel_uploads.h"

#include <string>

#include "quorvel/audio/hann_window.h"
#include "quorvel/audio/mel_filterbank.h"

namespace quorvel::audio {

Result<cuda::DeviceBuffer> upload_hann_window(const cuda::CudaStream& stream, std::uint64_t n_fft) {
  if (n_fft < 2) {
    return QuorvelEngineError::audio_preprocess("audio n_fft must be at least 2, got " + std::to_string(n_fft));
  }
  const std::vector<float> window = symmetric_hann(n_fft);
  return cuda::clone_htod<float>(stream, window, "upload hann_window");
}

Result<DeviceFilterbank> upload_mel_filterbank(const cuda::CudaStream& stream, const AudioPreprocessConfig& config) {
  QUORVEL_TRY(const MelFilterbank filterbank, MelFilterbank::create(config));
  // The dense weights arrive as one flat run of floats, so both dimensions are returned beside the
  // buffer.
  QUORVEL_TRY(cuda::DeviceBuffer weights, cuda::clone_htod<float>(stream, filterbank.dense(), "upload mel_filterbank"));
  return DeviceFilterbank{std::move(weights), filterbank.n_mels(), filterbank.n_freqs()};
}

}  // namespace quorvel::audio
