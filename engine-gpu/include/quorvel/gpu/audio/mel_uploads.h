// The two constant inputs of the GPU log-mel front-end, uploaded once when a
// mel-spectrogram model loads.
#pragma once

#include <cstdint>

#include "quorvel/audio/audio_preprocess_config.h"
#include "quorvel/gpu/cuda/device_buffer.h"

namespace quorvel::audio {

// The symmetric Hann window of n_fft points, bit for bit the host
// reference's, copied to a new device buffer on the stream. Errors: "Audio
// preprocessing error: audio n_fft must be at least 2, got {}"; "ONNX Runtime
// error: upload hann_window: <driver error>".
Result<cuda::DeviceBuffer> upload_hann_window(const cuda::CudaStream& stream, std::uint64_t n_fft);

struct DeviceFilterbank {
  cuda::DeviceBuffer weights;  // n_mels × n_freqs, row-major
  std::uint64_t n_mels;
  std::uint64_t n_freqs;
};

// The configuration's mel filterbank (its errors unchanged) copied to a new
// device buffer on the stream. Error: "ONNX Runtime error: upload
// mel_filterbank: <driver error>".
Result<DeviceFilterbank> upload_mel_filterbank(const cuda::CudaStream& stream, const AudioPreprocessConfig& config);

}  // namespace quorvel::audio
