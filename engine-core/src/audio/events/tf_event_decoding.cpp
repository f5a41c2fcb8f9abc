/*
 * Decodes the heatmap, size and class maps of one clip into events with times in seconds and
 * frequencies in hertz. Shapes, label count, values and thresholds are checked first, since the
 * later indexing and peak search rely on them. Peaks are then isolated in the heatmap, ranked and
 * cut to a budget that grows with clip length. Each one that reaches the detection threshold gets
 * its classes and coordinates, so events come out in rank order, not in time order.
 */
#include "quorvel/audio/events/tf_event_decoding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "audio/events/peak_suppression.h"
#include "quorvel/audio/score_order.h"
#include "quorvel/types/float_text.h"
#include "quorvel/types/saturating.h"

namespace quorvel::audio {
namespace {

// Empty when the product does not fit in 64 bits, as with 2^32 times 2^32, instead of a wrapped
// value that could match a real size.
std::optional<std::uint64_t> checked_product(std::uint64_t left, std::uint64_t right) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(left, right, &product)) return std::nullopt;
  return product;
}

bool all_finite(std::span<const float> values) {
  return std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); });
}

Result<void> check_shapes(const TfEventMaps& maps, std::uint64_t rows, std::uint64_t columns, std::uint64_t class_count,
                          std::uint64_t cells) {
  const std::optional<std::uint64_t> size_values = checked_product(2, cells);
  const std::optional<std::uint64_t> class_values = checked_product(cells, class_count);
  // An empty optional never equals a size, so an overflowed product is reported as a shape
  // mismatch too.
  if (maps.heatmap.size() != cells || size_values != maps.sizes.size() || class_values != maps.classes.size()) {
    const std::string h = std::to_string(rows);
    const std::string w = std::to_string(columns);
    return QuorvelEngineError::ort("audio event output shapes do not match [1,1," + h + "," + w + "], [1,2," + h + "," +
                                   w + "], and [1," + std::to_string(class_count) + "," + h + "," + w + "]");
  }
  return ok();
}

// An override replaces the manifest value, and whichever is used must pass the same check. Both 0
// and 1 are allowed.
Result<float> threshold(std::optional<float> override_value, float manifest_value, const char* name) {
  const float value = override_value.value_or(manifest_value);
  if (!std::isfinite(value) || value < 0.0f || value > 1.0f) {
    return QuorvelEngineError::invalid_manifest(std::string("audio event ") + name +
                                                " must be finite and in [0,1], got " + display_float(value));
  }
  return value;
}

// A score with its row-major cell index, kept together because sorting loses the position from
// which time and frequency are derived.
struct Candidate {
  float score;
  std::uint64_t cell;
};

// The first `budget` candidates in rank order.
std::vector<Candidate> best_candidates(std::span<const float> scores, std::uint64_t budget) {
  std::vector<Candidate> candidates(scores.size());
  for (std::size_t cell = 0; cell < scores.size(); ++cell) candidates[cell] = {scores[cell], cell};
  // The budget must not exceed the number of scores, or this iterator would pass the end; the
  // caller caps it at the cell count.
  const auto end = candidates.begin() + static_cast<std::ptrdiff_t>(budget);
  std::partial_sort(candidates.begin(), end, candidates.end(), [](const Candidate& left, const Candidate& right) {
    return ranks_before(left.score, left.cell, right.score, right.cell);
  });
  candidates.erase(end, candidates.end());
  return candidates;
}

// Collects every class that reaches the minimum at one cell, so an event can have several classes
// or none. The map holds one full plane of cells per class: with 12 cells, class 2 at cell 5 is
// value 2 * 12 + 5 = 29.
Result<std::vector<AudioClass>> classes_at(std::span<const float> class_map, std::span<const std::string> labels,
                                           std::uint64_t cells, std::uint64_t cell, float minimum) {
  std::vector<AudioClass> classes;
  for (std::size_t class_index = 0; class_index < labels.size(); ++class_index) {
    const float probability = class_map[class_index * cells + cell];
    if (!(probability >= minimum)) continue;
    if (class_index > std::numeric_limits<std::uint32_t>::max()) {
      return QuorvelEngineError::ort("audio event class index exceeds u32");
    }
    classes.push_back({static_cast<std::uint32_t>(class_index), labels[class_index], probability});
  }
  // Made in class order, so the stable sort breaks ties by the smaller index.
  sort_by_score_descending(classes, [](const AudioClass& audio_class) { return audio_class.probability; });
  return classes;
}

}  // namespace

Result<std::vector<AudioEvent>> decode_tf_event_clip(const TfEventMaps& maps, std::span<const std::string> labels,
                                                     const PcenSpectrogramConfig& spectrogram,
                                                     const TfEventPeaksConfig& peaks, float clip_start_s,
                                                     float clip_duration_s, const AudioEventOverrides& overrides) {
  const std::uint64_t rows = spectrogram.spec_height;
  const std::uint64_t columns = spectrogram.model_time_frames;
  const std::uint64_t class_count = peaks.max_classes;
  const std::optional<std::uint64_t> cells = checked_product(rows, columns);
  if (!cells) return QuorvelEngineError::ort("audio event output dimensions overflowed usize");
  if (auto shapes = check_shapes(maps, rows, columns, class_count, *cells); !shapes) return std::move(shapes).error();
  if (labels.size() != class_count) {
    return QuorvelEngineError::invalid_manifest("tf_event_peaks expects " + std::to_string(class_count) +
                                                " labels, found " + std::to_string(labels.size()));
  }
  // Must come before the peak search, because suppress_non_peaks requires a map without NaN.
  if (!all_finite(maps.heatmap) || !all_finite(maps.sizes) || !all_finite(maps.classes)) {
    return QuorvelEngineError::ort("audio event model returned non-finite output values");
  }
  if (!std::isfinite(clip_start_s) || clip_start_s < 0.0f) {
    return QuorvelEngineError::audio_preprocess("audio event clip start must be finite and non-negative, got " +
                                                display_float(clip_start_s));
  }
  if (!std::isfinite(clip_duration_s) || !(clip_duration_s > 0.0f)) {
    return QuorvelEngineError::audio_preprocess("audio event clip duration must be finite and positive, got " +
                                                display_float(clip_duration_s));
  }
  QUORVEL_TRY(const float detection_threshold,
              threshold(overrides.detection_threshold, peaks.detection_threshold, "detection_threshold"));
  QUORVEL_TRY(
      const float classification_threshold,
      threshold(overrides.classification_threshold, peaks.classification_threshold, "classification_threshold"));

  // The time kernel runs along the columns, the frequency kernel along the rows.
  const std::vector<float> scores =
      suppress_non_peaks(maps.heatmap, rows, columns, peaks.nms_kernel_freq / 2, peaks.nms_kernel_time / 2);
  // Rounded down: 50 per second over 0.25 s is 12.5, so 12 candidates. A product below 1 gives no
  // events at all.
  const double budget_seconds = std::floor(static_cast<double>(peaks.top_k_per_second) * clip_duration_s);
  // The budget limits candidates before the detection threshold is applied, so fewer events than
  // this may remain.
  const std::uint64_t budget = std::min(*cells, saturating_cast<std::uint64_t>(budget_seconds));

  const double start = clip_start_s;
  const double duration = clip_duration_s;
  const double fmin = spectrogram.fmin;
  const double band = spectrogram.fmax - spectrogram.fmin;  // the difference in single precision
  std::vector<AudioEvent> events;
  for (const Candidate& candidate : best_candidates(scores, budget)) {
    // A score equal to the threshold is kept. Suppressed cells score 0, so any threshold above 0
    // drops them.
    if (candidate.score < detection_threshold) continue;
    // Undoes the row-major index: with 128 columns, cell 300 is column 44 of row 2.
    const std::uint64_t column = candidate.cell % columns;
    const std::uint64_t row = candidate.cell / columns;
    QUORVEL_TRY(std::vector<AudioClass> classes,
                classes_at(maps.classes, labels, *cells, candidate.cell, classification_threshold));

    // Measures to the column's left edge: column 32 of 128 in a 2 s clip is 0.5 s. The sums stay
    // in double precision until they are stored, so a late clip start loses less of a small
    // offset.
    const double peak_offset = (static_cast<double>(column) / static_cast<double>(columns)) * duration;
    // The size map holds two planes of cells: time extents first, then frequency extents, which is
    // why the latter are read at an offset of one full plane.
    const double time_extent = static_cast<double>(maps.sizes[candidate.cell]) / peaks.size_time_scale;
    const double peak_frequency = fmin + (static_cast<double>(row) / static_cast<double>(rows)) * band;
    const double frequency_extent =
        static_cast<double>(maps.sizes[*cells + candidate.cell]) * peaks.size_frequency_hz_per_unit;
    AudioEvent event;
    // The peak marks the event's start and its low frequency, and the extents reach only upwards
    // from there. With a clip start of 10 s, an offset of 0.5 and an extent of 0.25, the event
    // runs from 10.5 to 10.75.
    event.start_time_s = static_cast<float>(start + std::fmax(peak_offset, 0.0));
    // A negative extent counts as 0, so the end never falls before the start. Nothing here cuts
    // the end at the clip's end; project_events_to_recording clamps events to a recording's
    // bounds.
    event.end_time_s = static_cast<float>(start + std::fmax(peak_offset + std::fmax(time_extent, 0.0), 0.0));
    event.low_freq_hz = static_cast<float>(std::fmax(peak_frequency, 0.0));
    event.high_freq_hz = static_cast<float>(std::fmax(peak_frequency + std::fmax(frequency_extent, 0.0), 0.0));
    event.peak_time_s = static_cast<float>(start + peak_offset);
    event.peak_freq_hz = static_cast<float>(peak_frequency);
    event.confidence = candidate.score;
    event.classes = std::move(classes);
    events.push_back(std::move(event));
  }
  return events;
}

}  // namespace quorvel::audio
