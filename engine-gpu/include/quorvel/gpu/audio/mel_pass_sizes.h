// The quantities of one request's GPU mel pass, every product and launch bound
// checked before anything is built, uploaded or allocated, so that a request
// too large for the kernels fails at once, with the text of the step that
// could not take it, and leaves the workspace and plan cache untouched.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorvel/gpu/audio/audio_workspace.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

struct MelPassShape {
  std::uint64_t n_fft;
  std::uint64_t hop_length;
  std::uint64_t n_mels;
  std::uint64_t frames_per_segment;  // F, at least 1
  std::uint64_t total_samples;       // of the recording at the model's rate
};

struct MelPassSizes {
  std::uint64_t segments;
  std::uint64_t frames_per_segment;  // F
  std::uint64_t total_frames;        // segments × F
  WorkspaceNeeds needs;
};

// Checks, in the order the pass would meet them ("ONNX Runtime error: {}"):
// "cuFFT n_fft {} > i32::MAX: {}", "cuFFT total_frames {} > i32::MAX: {}",
// "window_frame: total_samples {} > i32::MAX: {}", "power kernel total {} >
// i32::MAX: {}", "mel_gemm: n_mels {} > i32::MAX: {}", then every frame start
// (offset + j × hop_length): "frame start {} exceeds i32::MAX (kernel
// boundary, ~12.4 h @ 48 kHz)" with the first start too large. A product
// beyond 64 bits is reported as the largest 64-bit value. Precondition:
// `offsets` ascending, not empty.
Result<MelPassSizes> mel_pass_sizes(const MelPassShape& shape, std::span<const std::uint64_t> offsets);

// The absolute start of every frame, segment-major: offset + j × hop_length for
// j < F. Precondition: mel_pass_sizes accepted the same arguments.
std::vector<std::int32_t> build_frame_starts(std::span<const std::uint64_t> offsets, std::uint64_t frames_per_segment,
                                             std::uint64_t hop_length);

}  // namespace quorvel::audio
