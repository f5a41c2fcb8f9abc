/*
 * Picks the classes of one score row that reach a threshold, and places a model's output frame in
 * the recording's time. For a row, each value is turned into a probability, the survivors are
 * gathered with index and label, then sorted and cut to the allowed number. The time range is
 * worked out in whole samples and turned into seconds only at the end, with no value returned when
 * the frame cannot be placed.
 */
#include "quorvel/audio/multi_label.h"

#include <cmath>
#include <limits>

#include "quorvel/audio/score_order.h"
#include "quorvel/types/float_text.h"

namespace quorvel::audio {
namespace {

// The logistic function without overflow: exp only ever sees -|v|.
float sigmoid(float value) {
  // Both branches are the same function, the second multiplied through by e^v. At v = -100 it
  // avoids forming e^100, which is too large for a float.
  if (value >= 0.0f) return 1.0f / (1.0f + std::exp(-value));
  const float grown = std::exp(value);
  return grown / (1.0f + grown);
}

Result<float> probability_of(float value, std::size_t class_index, MultiLabelActivation activation) {
  if (!std::isfinite(value)) return QuorvelEngineError::ort("multi-label model returned a non-finite class value");
  switch (activation) {
    case MultiLabelActivation::Sigmoid: return sigmoid(value);
    // The values must already be probabilities here; one outside the range is refused, not
    // clamped.
    case MultiLabelActivation::None:
      if (value < 0.0f || value > 1.0f) {
        return QuorvelEngineError::ort("multi-label activation='none' requires probabilities in [0, 1], got " +
                                       display_float(value) + " at class " + std::to_string(class_index));
      }
      return value;
  }
  return value;
}

}  // namespace

Result<std::vector<AudioClass>> multi_label_classes(std::span<const float> values, MultiLabelActivation activation,
                                                    std::uint64_t max_classes, std::span<const std::string> labels,
                                                    float threshold) {
  if (!(std::isfinite(threshold) && threshold >= 0.0f && threshold <= 1.0f)) {
    return QuorvelEngineError::invalid_manifest("multi-label confidence threshold must be finite and in [0, 1], got " +
                                                display_float(threshold));
  }
  if (max_classes == 0) return QuorvelEngineError::invalid_manifest("multi-label max_classes must be >= 1");
  if (values.size() != labels.size()) {
    return QuorvelEngineError::ort("multi-label output has " + std::to_string(values.size()) +
                                   " classes but labels file has " + std::to_string(labels.size()) + " entries");
  }

  std::vector<AudioClass> kept;
  for (std::size_t class_index = 0; class_index < values.size(); ++class_index) {
    // One bad value fails the whole row, even for a class that would not have been kept.
    QUORVEL_TRY(const float probability, probability_of(values[class_index], class_index, activation));
    // The threshold is inclusive: a probability equal to it is kept.
    if (!(probability >= threshold)) continue;
    if (class_index > std::numeric_limits<std::uint32_t>::max()) {
      return QuorvelEngineError::ort("multi-label class index " + std::to_string(class_index) +
                                     " exceeds the unsigned 32-bit range");
    }
    kept.push_back({static_cast<std::uint32_t>(class_index), labels[class_index], probability});
  }
  sort_by_score_descending(kept, [](const AudioClass& kept_class) { return kept_class.probability; });
  // The cut has to follow the sort, or it would keep the lowest class indices instead of the
  // highest scores.
  if (kept.size() > max_classes) kept.resize(static_cast<std::size_t>(max_classes));
  // A frame's result lasts as long as the recording's: it keeps room for what
  // it reports, not for every class that reached the threshold.
  kept.shrink_to_fit();
  return kept;
}

// With 10 frames per window of 1600 samples at 16000 Hz, frame 3 of a window starting at 16000
// covers samples 16480 to 16640, or 1.03 to 1.04 seconds.
std::optional<TimeRange> audio_frame_time_range(std::uint64_t window_start, std::uint64_t frame,
                                                std::uint64_t frames_per_window, std::uint64_t window_samples,
                                                std::uint64_t total_samples, std::uint32_t sample_rate) {
  // The first test also refuses zero frames per window, which protects the divisions below, and
  // keeps frame + 1 from wrapping.
  if (frame >= frames_per_window || sample_rate == 0) return std::nullopt;
  std::uint64_t frame_begin = 0;
  std::uint64_t frame_end = 0;
  // Multiplying before dividing makes one frame's end equal the next one's start, so remainders
  // never add up to a drift.
  if (__builtin_mul_overflow(frame, window_samples, &frame_begin) ||
      __builtin_mul_overflow(frame + 1, window_samples, &frame_end)) {
    return std::nullopt;
  }
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  if (__builtin_add_overflow(window_start, frame_begin / frames_per_window, &start) || start >= total_samples) {
    return std::nullopt;
  }
  if (__builtin_add_overflow(window_start, frame_end / frames_per_window, &end)) return std::nullopt;
  const float rate = static_cast<float>(sample_rate);
  // A frame that straddles the end of the recording is cut there.
  return TimeRange{static_cast<float>(start) / rate, static_cast<float>(std::min(end, total_samples)) / rate};
}

}  // namespace quorvel::audio
