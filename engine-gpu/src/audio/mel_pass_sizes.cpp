#include "quorvel/gpu/audio/mel_pass_sizes.h"

#include <cassert>
#include <limits>
#include <string>

#include "quorvel/gpu/audio/ort_io.h"
#include "quorvel/gpu/kernels/launch_limits.h"
#include "quorvel/types/saturating.h"

namespace quorvel::audio {
namespace {

constexpr std::uint64_t kLargestStart = std::numeric_limits<std::int32_t>::max();

// The first frame start, in segment-major order, above the kernels' signed
// 32-bit limit. Offsets ascend, so only the tail of the list can hold one.
std::optional<std::uint64_t> first_start_too_large(std::span<const std::uint64_t> offsets, std::uint64_t last_frame,
                                                   std::uint64_t hop_length) {
  for (const std::uint64_t offset : offsets) {
    if (offset > kLargestStart) return offset;
    if (offset + last_frame * hop_length <= kLargestStart) continue;
    return offset + ((kLargestStart - offset) / hop_length + 1) * hop_length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> shared_frame_step(std::uint64_t stride_samples, std::uint64_t hop_length,
                                               std::uint64_t frames_per_segment) {
  if (stride_samples % hop_length != 0 || stride_samples / hop_length >= frames_per_segment) return std::nullopt;
  return stride_samples / hop_length;
}

Result<MelPassSizes> mel_pass_sizes(const MelPassShape& shape, std::span<const std::uint64_t> offsets) {
  assert(!offsets.empty() && shape.frames_per_segment > 0 && "a mel pass covers at least one frame");
  const std::uint64_t segments = offsets.size();
  const std::uint64_t segment_step = shape.shared_frame_step.value_or(shape.frames_per_segment);
  const std::uint64_t total_frames = saturating_add<std::uint64_t>(
      saturating_multiply<std::uint64_t>(segments - 1, segment_step), shape.frames_per_segment);
  const std::uint64_t n_freqs = shape.n_fft / 2 + 1;
  if (auto checked = kernels::narrow_to_i32(shape.n_fft, "cuFFT n_fft"); !checked) return std::move(checked).error();
  if (auto checked = kernels::narrow_to_i32(total_frames, "cuFFT total_frames"); !checked) {
    return std::move(checked).error();
  }
  if (auto checked = kernels::narrow_to_i32(shape.total_samples, "window_frame: total_samples"); !checked) {
    return std::move(checked).error();
  }
  const std::uint64_t power_total = saturating_multiply<std::uint64_t>(total_frames, n_freqs);
  if (auto checked = kernels::narrow_to_i32(power_total, "power kernel total"); !checked) {
    return std::move(checked).error();
  }
  if (auto checked = kernels::narrow_to_i32(shape.n_mels, "mel_gemm: n_mels"); !checked) {
    return std::move(checked).error();
  }
  // F and the segment count are at most total_frames < 2^31, so the transpose
  // and decibel launches fit too. Offsets lie below total_samples < 2^31 and
  // hop_length < 2^32, so no start overflows 64 bits.
  if (auto start = first_start_too_large(offsets, shape.frames_per_segment - 1, shape.hop_length)) {
    return QuorvelEngineError::ort("frame start " + std::to_string(*start) +
                                   " exceeds i32::MAX (kernel boundary, ~12.4 h @ 48 kHz)");
  }
  // The model input holds every segment's own n_mels × F slab: with shared
  // frames more values than the frame table, bounded as the session run is.
  QUORVEL_TRY(const std::uint64_t model_input,
              checked_audio_chunk_end(0, segments, shape.n_mels, shape.frames_per_segment,
                                      std::numeric_limits<std::uint64_t>::max()));
  // Every other factor is now below 2^31, so the products below fit 64 bits.
  return MelPassSizes{
      .segments = segments,
      .frames_per_segment = shape.frames_per_segment,
      .segment_step = segment_step,
      .total_frames = total_frames,
      .needs = {.windowed = total_frames * shape.n_fft,
                .complex = power_total,
                .power = power_total,
                .mel_col = total_frames * shape.n_mels,
                .mel_row = model_input},
  };
}

std::vector<std::int32_t> build_frame_starts(std::span<const std::uint64_t> offsets, std::uint64_t frames_per_segment,
                                             std::uint64_t hop_length) {
  std::vector<std::int32_t> starts;
  starts.reserve(offsets.size() * frames_per_segment);
  for (const std::uint64_t offset : offsets) {
    for (std::uint64_t frame = 0; frame < frames_per_segment; ++frame) {
      starts.push_back(static_cast<std::int32_t>(offset + frame * hop_length));
    }
  }
  return starts;
}

}  // namespace quorvel::audio
