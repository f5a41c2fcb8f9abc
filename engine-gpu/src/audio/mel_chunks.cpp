/*
 * Splits a mel pass over many segments into chunks that fit a memory budget. The budget first
 * becomes a segment count, the ascending offset list is cut by that count, and each chunk's frame
 * starts are then rebased to its own first sample. Chunks view the caller's offsets, which must
 * outlive them.
 */
#include "quorvel/gpu/audio/mel_chunks.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "quorvel/types/saturating.h"

namespace quorvel::audio {
namespace {

constexpr std::uint64_t kFloatBytes = sizeof(float);

}  // namespace

std::uint64_t segments_per_chunk(const ChunkBudget& budget, const MelPassShape& shape) {
  const std::uint64_t n_freqs = shape.n_fft / 2 + 1;
  // Per frame: the windowed row, the complex and power spectra, the mel column.
  const std::uint64_t frame_floats = shape.n_fft + 3 * n_freqs + shape.n_mels;
  const std::uint64_t input_bytes = saturating_multiply<std::uint64_t>(
      saturating_multiply<std::uint64_t>(shape.n_mels, shape.frames_per_segment), kFloatBytes);
  // The extra n_mels is the row-major output. With n_fft 400, 80 mels and 100 frames, a frame
  // takes 400 + 3 × 201 + 80 = 1083 floats, so a segment takes 1163 × 100 × 4 = 465200 bytes.
  // Shared frames are counted in full for each segment.
  const std::uint64_t workspace_bytes = saturating_multiply<std::uint64_t>(
      saturating_multiply<std::uint64_t>(frame_floats + shape.n_mels, shape.frames_per_segment), kFloatBytes);
  const std::uint64_t fitting =
      std::min({budget.max_segments, budget.input_bytes / input_bytes, budget.workspace_bytes / workspace_bytes});
  // A budget below one segment still yields 1, so planning can advance; that chunk exceeds the
  // budget.
  return std::max<std::uint64_t>(fitting, 1);
}

Result<std::vector<MelChunk>> plan_mel_chunks(const MelPassShape& shape, std::span<const std::uint64_t> offsets,
                                              std::uint64_t per_chunk) {
  assert(per_chunk > 0 && "a chunk holds at least one segment");
  // Also keeps the rounding-up sum below from overflowing on a huge count.
  per_chunk = std::min<std::uint64_t>(per_chunk, offsets.size());
  std::vector<MelChunk> chunks;
  chunks.reserve((offsets.size() + per_chunk - 1) / per_chunk);
  for (std::size_t first = 0; first < offsets.size(); first += per_chunk) {
    const std::span<const std::uint64_t> segments =
        offsets.subspan(first, std::min<std::uint64_t>(per_chunk, offsets.size() - first));
    QUORVEL_TRY(const MelPassSizes sizes, mel_pass_sizes(shape, segments));
    // mel_pass_sizes bounded every frame start below 2^31, so the sum fits.
    const std::uint64_t last_frame_end =
        segments.back() + (shape.frames_per_segment - 1) * shape.hop_length + shape.n_fft;
    // The last frame may reach past the recording, so the range is cut there: an end of 1720 with
    // 1500 total samples stops at 1500.
    chunks.push_back({.offsets = segments,
                      .sizes = sizes,
                      .first_sample = segments.front(),
                      .sample_count = std::min(last_frame_end, shape.total_samples) - segments.front()});
  }
  return chunks;
}

std::vector<std::int32_t> chunk_frame_starts(const MelChunk& chunk, std::uint64_t hop_length) {
  const MelPassSizes& sizes = chunk.sizes;
  // Overlapping segments form one run of evenly spaced frames: 3 segments of 100 frames at step 50
  // need 200 starts, not 300.
  if (sizes.segment_step < sizes.frames_per_segment) {
    const std::array<std::uint64_t, 1> one_run{0};
    return build_frame_starts(one_run, sizes.total_frames, hop_length);
  }
  std::vector<std::uint64_t> starts_in_chunk;
  starts_in_chunk.reserve(chunk.offsets.size());
  for (const std::uint64_t offset : chunk.offsets) starts_in_chunk.push_back(offset - chunk.first_sample);
  return build_frame_starts(starts_in_chunk, sizes.frames_per_segment, hop_length);
}

}  // namespace quorvel::audio
