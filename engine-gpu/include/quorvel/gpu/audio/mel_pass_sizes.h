// The quantities of one GPU mel pass over a run of segments, every product and
// launch bound checked before anything is built, uploaded or allocated, so
// that a pass too large for the kernels fails at once, with the text of the
// step that could not take it, and leaves the workspace and plan cache
// untouched.
#pragma once

#include <cstdint>
#include <optional>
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
  // Set when consecutive segments start this many hops apart, fewer than F:
  // they then share frames, and each distinct frame is transformed once.
  std::optional<std::uint64_t> shared_frame_step = std::nullopt;
};

// The frame step at which segments `stride_samples` apart share frames: the
// stride in hops when it is a whole number of hops below F, else none.
std::optional<std::uint64_t> shared_frame_step(std::uint64_t stride_samples, std::uint64_t hop_length,
                                               std::uint64_t frames_per_segment);

struct MelPassSizes {
  std::uint64_t segments;
  std::uint64_t frames_per_segment;  // F
  // Frames from one segment's first frame to the next one's in the frame
  // table: the shared step, or F when every segment has frames of its own.
  std::uint64_t segment_step;
  std::uint64_t total_frames;  // (segments − 1) × segment_step + F
  WorkspaceNeeds needs;
};

// Checks, in the order the pass would meet them ("ONNX Runtime error: {}"):
// "cuFFT n_fft {} > i32::MAX: {}", "cuFFT total_frames {} > i32::MAX: {}",
// "window_frame: total_samples {} > i32::MAX: {}", "power kernel total {} >
// i32::MAX: {}", "mel_gemm: n_mels {} > i32::MAX: {}", then every frame start
// (offset + j × hop_length): "frame start {} exceeds i32::MAX (kernel
// boundary, ~12.4 h @ 48 kHz)" with the first start too large, and the model
// input (segments × n_mels × F): "audio chunk element count overflow:
// batch={}, n_mels={}, time_steps={}". A product beyond 64 bits is reported
// as the largest 64-bit value. Preconditions: `offsets` ascending, not empty;
// with a shared step, they lie that many hops apart.
Result<MelPassSizes> mel_pass_sizes(const MelPassShape& shape, std::span<const std::uint64_t> offsets);

// The start of every frame, segment-major: offset + j × hop_length for j < F.
// Precondition: mel_pass_sizes accepted the same arguments.
std::vector<std::int32_t> build_frame_starts(std::span<const std::uint64_t> offsets, std::uint64_t frames_per_segment,
                                             std::uint64_t hop_length);

}  // namespace quorvel::audio
