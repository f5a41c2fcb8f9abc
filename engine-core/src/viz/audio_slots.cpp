/*
 * Turns overlapping segments into a row of stride-long slots that do not overlap, each holding the
 * mean confidence of the segments touching it. Sums and counts are gathered per slot first, then
 * divided, and slots nobody touched are left out.
 */
#include "quorvel/viz/audio_slots.h"

#include <cmath>
#include <cstdint>

#include "viz/timeline.h"

namespace quorvel::viz {

std::vector<AudioSegment> segments_to_overlap_mean_slots(std::span<const AudioSegment> segments, float duration_s,
                                                         float stride_s) {
  if (segments.empty() || !is_positive_finite(duration_s) || !is_positive_finite(stride_s)) return {};
  const float slot_count = std::ceil(duration_s / stride_s);
  // Bounds both vectors before they are allocated, and the cast with them; an infinite quotient
  // fails here too.
  if (!(slot_count > 0.0F) || slot_count > kMaxAudioSlots) return {};
  const auto slots = static_cast<std::uint32_t>(slot_count);

  std::vector<float> sums(slots, 0.0F);
  std::vector<std::uint32_t> counts(slots, 0);
  for (const AudioSegment& segment : segments) {
    if (!is_drawable(segment.start_time_s, segment.end_time_s, segment.confidence)) continue;
    // With a 1 s stride, a segment from 0.5 to 1.5 s adds its confidence to slots 0 and 1 in full,
    // however little of a slot it covers.
    const auto first = saturating_cast<std::uint32_t>(std::floor(segment.start_time_s / stride_s));
    const auto last = saturating_cast<std::uint32_t>(std::ceil(segment.end_time_s / stride_s));
    for (std::uint32_t slot = first; slot < std::min(last, slots); ++slot) {
      sums[slot] += segment.confidence;
      ++counts[slot];
    }
  }

  std::vector<AudioSegment> averaged;
  for (std::uint32_t slot = 0; slot < slots; ++slot) {
    if (counts[slot] == 0) continue;
    const float start = static_cast<float>(slot) * stride_s;
    // The last slot is cut at the end of the recording: 2.5 s in 1 s strides ends at 2.5, not 3.
    const float end = std::min(static_cast<float>(slot + 1) * stride_s, duration_s);
    averaged.push_back({start, end, sums[slot] / static_cast<float>(counts[slot]), {}});
  }
  return averaged;
}

}  // namespace quorvel::viz
