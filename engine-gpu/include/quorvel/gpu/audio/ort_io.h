// The ONNX Runtime session of a mel-spectrogram classifier, computing on the
// model's own stream and fed straight from the device buffer that the GPU
// front-end wrote, without a copy to the host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "quorvel/gpu/cuda/device_buffer.h"
#include "quorvel/gpu/models/guarded_session.h"
#include "quorvel/gpu/models/image_session.h"
#include "quorvel/gpu/ort/memory_info.h"

namespace quorvel::audio {

// The end (in elements) of the chunk of batch × n_mels × time_steps floats at
// `offset` in a buffer of `buffer_len` floats. Errors ("ONNX Runtime error:
// {}"): "audio chunk element count overflow: batch={}, n_mels={},
// time_steps={}", "audio chunk offset overflow: offset={}, chunk_len={}",
// "audio chunk offset OOB: offset={}, batch={}, n_mels={}, time_steps={},
// mel_d.len()={}".
Result<std::uint64_t> checked_audio_chunk_end(std::uint64_t offset, std::uint64_t batch, std::uint64_t n_mels,
                                              std::uint64_t time_steps, std::uint64_t buffer_len);

class AudioOrtSession {
 public:
  // Plans the providers (model id: the file's stem, or "audio-ort"; the
  // model's stream as the CUDA provider's compute stream; descriptor
  // "audio-ort-io-no-manifest"; no TensorRT table), opens the session with all
  // graph optimisations, and reads its first input and first output names.
  // Errors: the GPU identity's and the plan's unchanged; "ONNX Runtime error:
  // {}" with the failing session step, "audio session has no inputs", "audio
  // session has no outputs", or "CUDA memory info: {}".
  static Result<std::unique_ptr<AudioOrtSession>> load(const std::shared_ptr<const cuda::CudaContext>& context,
                                                       std::shared_ptr<const cuda::CudaStream> stream,
                                                       const std::filesystem::path& onnx_path);

  // Runs the model once on the [batch, 1, n_mels, time_steps] float tensor
  // that starts `offset` elements into `mel` (read in place; the caller keeps
  // it unchanged until the call returns) and returns the first output's
  // values in row-major order. Only the first input is bound. Errors ("ONNX
  // Runtime error: {}"): those of checked_audio_chunk_end; "audio chunk tensor
  // view: {}"; "AudioOrtSession session lock poisoned"; "run audio chunk: {}";
  // "audio output '{}' not found"; "extract audio chunk output: {}".
  Result<std::vector<float>> run_iobinding_at_offset(const cuda::DeviceBuffer& mel, std::uint64_t offset,
                                                     std::uint64_t batch, std::uint64_t n_mels,
                                                     std::uint64_t time_steps) const;

  AudioOrtSession(ort::Session session, std::string model_id, std::string input_name,
                  std::vector<std::string> output_names, ort::MemoryInfo device_memory,
                  std::shared_ptr<const cuda::CudaStream> stream)
      : session_(std::move(session), std::move(model_id)),
        input_name_(std::move(input_name)),
        output_names_(std::move(output_names)),
        device_memory_(std::move(device_memory)),
        stream_(std::move(stream)) {}

  // The model whose calls run it.
  const std::string& model_id() const { return session_.model_id(); }

 private:
  models::GuardedSession session_;
  std::string input_name_;
  // Every declared output, in order; the first is the one read.
  std::vector<std::string> output_names_;
  ort::MemoryInfo device_memory_;
  // The stream the session's CUDA provider computes on; it outlives the session.
  std::shared_ptr<const cuda::CudaStream> stream_;
};

}  // namespace quorvel::audio
