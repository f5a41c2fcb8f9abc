// Audio segments averaged over fixed time slots, the input of the heat layers
// and of the merged detection ranges.
#pragma once

#include <span>
#include <vector>

#include "quorvel/types/audio_results.h"

namespace quorvel::viz {

// The most slots a recording is cut into.
inline constexpr float kMaxAudioSlots = 1'000'000.0F;

// Slot k spans [k · stride, min((k + 1) · stride, duration)). Every drawable
// segment (finite start < end, finite confidence) covers the slots from
// floor(start / stride) up to ceil(end / stride), exclusive; each covered
// slot gives one segment, in slot order, with the mean confidence of the
// segments covering it and no classes. Empty when there are no segments,
// when duration or stride is not a positive finite number, or when
// ceil(duration / stride) is 0 or above a million.
std::vector<AudioSegment> segments_to_overlap_mean_slots(std::span<const AudioSegment> segments, float duration_s,
                                                         float stride_s);

}  // namespace quorvel::viz
