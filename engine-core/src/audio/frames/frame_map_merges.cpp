/*
 * Combines frame maps, flat arrays with all classes of a frame side by side, and turns such a map
 * into timed segments. One function averages maps of equal shape, one raises chosen classes of a
 * primary map to the scores of an auxiliary one, and one applies the multi-label selection to each
 * frame. They share no state: each gets its shape from its arguments and checks the array sizes
 * against it before indexing.
 */
#include "quorvel/audio/frame_map_merges.h"

#include <algorithm>
#include <cmath>

#include "quorvel/audio/multi_label.h"
#include "quorvel/types/allocation.h"

namespace quorvel::audio {

// Every grid weighs the same: values are summed in place and divided once by the number of grids.
// No grids at all is an error, as there would be nothing to divide by.
Result<std::vector<float>> mean_member_grids(std::span<const std::vector<float>> grids, std::size_t frames,
                                             std::size_t classes) {
  if (grids.empty()) {
    return QuorvelEngineError::invalid_audio_ensemble_manifest(
        "audio frame ensemble produced no contributing member grids");
  }
  std::size_t values = 0;
  if (__builtin_mul_overflow(frames, classes, &values)) {
    return QuorvelEngineError::audio_preprocess("ensemble frame-map value count overflowed usize");
  }
  std::vector<float> mean = sized_vector<float>(values);
  for (const std::vector<float>& grid : grids) {
    if (grid.size() != values) {
      return QuorvelEngineError::audio_preprocess("member grid has " + std::to_string(grid.size()) +
                                                  " values, expected " + std::to_string(values));
    }
    for (std::size_t index = 0; index < values; ++index) mean[index] += grid[index];
  }
  const float members = static_cast<float>(grids.size());
  for (float& value : mean) value /= members;
  return mean;
}

// Changes primary in place. A pair (2, 5) raises primary class 5 to auxiliary class 2 wherever the
// latter is higher; pairs with the same target leave the largest score.
Result<void> merge_frame_map_max(std::span<float> primary, std::size_t primary_classes,
                                 std::span<const float> auxiliary, std::size_t auxiliary_classes,
                                 std::span<const MergePair> pairs) {
  if (primary_classes == 0 || auxiliary_classes == 0 || primary.size() % primary_classes != 0 ||
      auxiliary.size() % auxiliary_classes != 0) {
    return QuorvelEngineError::audio_preprocess("invalid frame-map dimensions for auxiliary merge");
  }
  // The shorter map sets the range, so primary frames past the auxiliary's end keep their scores.
  const std::size_t frames = std::min(auxiliary.size() / auxiliary_classes, primary.size() / primary_classes);
  // Each pair is checked just before it is applied, so pairs ahead of a refused one have already
  // changed primary.
  for (const auto& [from, to] : pairs) {
    if (from >= auxiliary_classes || to >= primary_classes) {
      return QuorvelEngineError::invalid_audio_ensemble_manifest(
          "auxiliary merge index out of range: from=" + std::to_string(from) + "/" + std::to_string(auxiliary_classes) +
          ", to=" + std::to_string(to) + "/" + std::to_string(primary_classes));
    }
    for (std::size_t frame = 0; frame < frames; ++frame) {
      float& target = primary[frame * primary_classes + to];
      // fmax returns the other operand when one is NaN, so a number wins over NaN from either
      // side.
      target = std::fmax(target, auxiliary[frame * auxiliary_classes + from]);
    }
  }
  return ok();
}

// Each frame with a kept class becomes its own segment; neighbours are not joined, and silent
// frames leave gaps. At 50 frames per second, frame 10 covers 0.20 to 0.22 seconds.
Result<std::vector<AudioSegment>> frame_map_to_segments(std::span<const float> frame_map, std::size_t classes,
                                                        std::span<const std::string> labels, float frame_rate_hz,
                                                        float threshold, MultiLabelActivation activation,
                                                        std::uint64_t max_classes) {
  if (classes == 0 || frame_map.size() % classes != 0) {
    return QuorvelEngineError::audio_preprocess("invalid frame-map dimensions for segment conversion");
  }
  // Checked here as well as per frame, so that a wrong label count is refused even for an empty
  // map.
  if (labels.size() != classes) {
    return QuorvelEngineError::invalid_audio_ensemble_manifest(
        "label count " + std::to_string(labels.size()) + " does not match class count " + std::to_string(classes));
  }
  const float frame_seconds = 1.0f / frame_rate_hz;
  std::vector<AudioSegment> segments;
  for (std::size_t frame = 0; frame < frame_map.size() / classes; ++frame) {
    QUORVEL_TRY(std::vector<AudioClass> kept, multi_label_classes(frame_map.subspan(frame * classes, classes),
                                                                  activation, max_classes, labels, threshold));
    if (kept.empty()) continue;
    // The kept classes are sorted by falling score, so the front one is the highest. It is read
    // before the list is moved into the segment.
    const float confidence = kept.front().probability;
    segments.push_back({static_cast<float>(frame) * frame_seconds, static_cast<float>(frame + 1) * frame_seconds,
                        confidence, std::move(kept)});
  }
  return segments;
}

}  // namespace quorvel::audio
