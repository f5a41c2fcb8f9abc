// The device buffers a mel-spectrogram model reuses across requests. They
// only grow: a request needing more than a buffer holds replaces it with a
// larger one, and the workspace keeps that size for the model's lifetime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "quorvel/gpu/cuda/device_buffer.h"

namespace quorvel::audio {

class WorkspaceBuf {
 public:
  explicit WorkspaceBuf(std::size_t element_bytes) : element_bytes_(element_bytes) {}

  // Makes room for `needed` elements. Nothing happens when needed is 0 or the
  // capacity suffices. Otherwise a new zero-filled buffer of exactly `needed`
  // elements is made first, and only then is the old one released; on failure
  // the old buffer and capacity stay. Precondition: needed × element size fits
  // 64 bits (checked by the caller). Error ("ONNX Runtime error: {}"):
  // "workspace alloc <name>: <driver error>".
  Result<void> ensure(const cuda::CudaStream& stream, std::uint64_t needed, std::string_view name);

  std::uint64_t capacity() const { return capacity_; }
  // Precondition: capacity() > 0.
  const cuda::DeviceBuffer& buffer() const { return *buffer_; }

 private:
  std::size_t element_bytes_;
  std::optional<cuda::DeviceBuffer> buffer_;
  std::uint64_t capacity_ = 0;
};

// Sizes in elements of the five buffers for one request.
struct WorkspaceNeeds {
  std::uint64_t windowed;  // total_frames × n_fft floats
  std::uint64_t complex;   // total_frames × n_freqs (re, im) pairs
  std::uint64_t power;     // total_frames × n_freqs floats
  std::uint64_t mel_col;   // total_frames × n_mels floats
  std::uint64_t mel_row;   // segments × n_mels × F floats
};

struct AudioWorkspace {
  WorkspaceBuf windowed{sizeof(float)};
  WorkspaceBuf complex{2 * sizeof(float)};
  WorkspaceBuf power{sizeof(float)};
  WorkspaceBuf mel_col{sizeof(float)};
  WorkspaceBuf mel_row{sizeof(float)};

  // Ensures the five buffers in the order "windowed", "complex", "power",
  // "mel_col", "mel_row"; the first failure is returned.
  Result<void> ensure(const cuda::CudaStream& stream, const WorkspaceNeeds& needs);
};

}  // namespace quorvel::audio
