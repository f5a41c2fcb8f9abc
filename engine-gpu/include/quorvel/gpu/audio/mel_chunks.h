// A request's segments taken a bounded number at a time: each chunk's mel pass
// and model run need memory that depends on the chunk, never on the length of
// the recording, so an hours-long file runs in the memory of a short one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "quorvel/gpu/audio/mel_pass_sizes.h"

namespace quorvel::audio {

// What one chunk may take. A network's activations cannot be known ahead, but
// they grow with its input, so the input of one run bounds them.
struct ChunkBudget {
  std::uint64_t input_bytes;      // model input of one run
  std::uint64_t workspace_bytes;  // mel workspace of one pass
  std::uint64_t max_segments;     // beyond a few dozen, larger batches run no faster
};

// Measured on a ~1 MB convolutional wake-word network (32 × 198 input, about
// 3 MB of activations per segment): runs of 32 segments are as fast as larger
// ones and add ~100 MB; networks with four times the activations stay near
// 400 MB. Inputs larger than 32 KB per segment get fewer segments a run.
inline constexpr ChunkBudget kDefaultChunkBudget{
    .input_bytes = std::uint64_t{1} << 20,
    .workspace_bytes = std::uint64_t{64} << 20,
    .max_segments = 32,
};

// As many segments as the budget allows for their input and workspace sizes
// (those of segments with frames of their own, the larger layout), at least
// one.
std::uint64_t segments_per_chunk(const ChunkBudget& budget, const MelPassShape& shape);

struct MelChunk {
  std::span<const std::uint64_t> offsets;  // its segments' first samples in the recording
  MelPassSizes sizes;
  // The samples its frames read: from the first segment's offset to the last
  // frame's end, cut at the end of the recording.
  std::uint64_t first_sample;
  std::uint64_t sample_count;
};

// `offsets` in chunks of `per_chunk` segments (the last one holds the rest),
// every chunk's pass checked by mel_pass_sizes before any chunk runs, so a
// request too large for the kernels fails before any work. Errors: those of
// mel_pass_sizes for the first chunk refused. Preconditions: those of
// mel_pass_sizes for the whole list; per_chunk ≥ 1.
Result<std::vector<MelChunk>> plan_mel_chunks(const MelPassShape& shape, std::span<const std::uint64_t> offsets,
                                              std::uint64_t per_chunk);

// The start of every frame of the chunk's frame table, counted from its first
// sample: segment-major, or one run of consecutive frames when the segments
// share them.
std::vector<std::int32_t> chunk_frame_starts(const MelChunk& chunk, std::uint64_t hop_length);

}  // namespace quorvel::audio
