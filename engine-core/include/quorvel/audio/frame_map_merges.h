// Frame maps (frames x classes, row-major by frame): the mean of the members'
// maps, the class-wise maximum merge of an auxiliary map, and the conversion
// of a final map into one scored segment per frame.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/types/audio_results.h"
#include "quorvel/types/manifest/postprocess_method.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

// (auxiliary class index, primary class index).
using MergePair = std::pair<std::size_t, std::size_t>;

// Element-wise (m_1 + ... + m_G) / G in single precision, summed in member
// order. Fails with "Invalid audio frame ensemble manifest: {}" when there is
// no grid, and with "Audio preprocessing error: {}" when frames x classes
// overflows or a grid has another size.
Result<std::vector<float>> mean_member_grids(std::span<const std::vector<float>> grids, std::size_t frames,
                                             std::size_t classes);

// In every frame both maps have, primary[to] = max(primary[to], auxiliary[from])
// for each pair in order (a NaN operand yields the other). Fails with "Audio
// preprocessing error: {}" for bad dimensions and with "Invalid audio frame
// ensemble manifest: {}" for an index out of range; pairs before a failing one
// have been applied.
Result<void> merge_frame_map_max(std::span<float> primary, std::size_t primary_classes,
                                 std::span<const float> auxiliary, std::size_t auxiliary_classes,
                                 std::span<const MergePair> pairs);

// One segment per frame with at least one class at or above `threshold`
// (classes as multi_label_classes gives them), spanning t / frame_rate_hz to
// (t + 1) / frame_rate_hz. Fails with "Audio preprocessing error: {}" for bad
// dimensions, "Invalid audio frame ensemble manifest: {}" for a label count
// that differs from the class count, or the frame decoding errors.
Result<std::vector<AudioSegment>> frame_map_to_segments(std::span<const float> frame_map, std::size_t classes,
                                                        std::span<const std::string> labels, float frame_rate_hz,
                                                        float threshold, MultiLabelActivation activation,
                                                        std::uint64_t max_classes);

}  // namespace quorvel::audio
