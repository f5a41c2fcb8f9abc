/*
 * Tests how a model's time-frequency maps become a list of audio events, how cells that are not
 * peaks are suppressed, and how events are clamped to a recording. A decoding test fills a small
 * ClipMaps, derives both configs from it, changes what the test is about and goes through decode,
 * so shapes and configs agree unless a case breaks them. Events are compared in order, which
 * checks the ranking too. The suppression is held against a slow maximum written from its
 * definition, and refusals are compared by their full text.
 */
#include "quorvel/audio/events/tf_event_decoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "audio/events/peak_suppression.h"
#include "quorvel/audio/events/event_projection.h"

namespace quorvel::audio {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One clip's maps of H rows × W columns with C classes; sizes and classes zero
// unless a test sets them.
struct ClipMaps {
  // The three counts come first because the initializers of the vectors below read them, and
  // members are initialized in the order of declaration. ClipMaps{4, 5, 3} gets 20 heatmap values,
  // 40 sizes and 60 class values.
  std::uint64_t rows;
  std::uint64_t columns;
  std::uint64_t class_count;
  std::vector<float> heatmap = std::vector<float>(rows * columns, 0.0f);
  // Two planes, one after the other: the extents in time of all cells, then their extents in
  // frequency.
  std::vector<float> sizes = std::vector<float>(2 * rows * columns, 0.0f);
  // One plane per class, so the value of class k for a cell lies at k × rows × columns + cell.
  std::vector<float> classes = std::vector<float>(class_count * rows * columns, 0.0f);
  std::vector<std::string> labels = default_labels(class_count);

  static std::vector<std::string> default_labels(std::uint64_t count) {
    std::vector<std::string> names;
    for (std::uint64_t index = 0; index < count; ++index) names.push_back("class" + std::to_string(index));
    return names;
  }
  // Row-major index within one plane: cell(2, 3) of a map with 5 columns is 13. Add the plane's
  // offset to reach the same cell in sizes or classes.
  std::uint64_t cell(std::uint64_t row, std::uint64_t column) const { return row * columns + column; }
  TfEventMaps view() const { return {heatmap, sizes, classes}; }
};

// Rows stand for frequency and columns for time. The band from 1000 to 9000 Hz spans 8000 Hz, so
// in a map of four rows each row is a step of 2000 Hz.
PcenSpectrogramConfig spectrogram_of(const ClipMaps& maps) {
  PcenSpectrogramConfig config;
  config.spec_height = maps.rows;
  config.model_time_frames = maps.columns;
  config.fmin = 1000.0f;
  config.fmax = 9000.0f;
  return config;
}

// Defaults under which little is cut: the budget of 100 events a second exceeds the cells of these
// small maps for a clip of one second, and max_classes admits every class. The 3 × 3 window
// reaches one cell to each side. A time extent is divided by its scale, a frequency extent
// multiplied by its own.
TfEventPeaksConfig peaks_of(const ClipMaps& maps) {
  TfEventPeaksConfig config;
  config.nms_kernel_time = 3;
  config.nms_kernel_freq = 3;
  config.top_k_per_second = 100;
  config.max_classes = maps.class_count;
  config.size_time_scale = 10.0;
  config.size_frequency_hz_per_unit = 100.0;
  config.detection_threshold = 0.5f;
  config.classification_threshold = 0.5f;
  return config;
}

// The clip starts at 2 s by default, not at 0, so that a result which forgets to add the clip
// start shows up in the expected times.
Result<std::vector<AudioEvent>> decode(const ClipMaps& maps, const TfEventPeaksConfig& peaks, float start = 2.0f,
                                       float duration = 1.0f, const AudioEventOverrides& overrides = {}) {
  return decode_tf_event_clip(maps.view(), maps.labels, spectrogram_of(maps), peaks, start, duration, overrides);
}

std::vector<float> confidences(const std::vector<AudioEvent>& events) {
  std::vector<float> values;
  for (const AudioEvent& event : events) values.push_back(event.confidence);
  return values;
}

std::vector<float> peak_times(const std::vector<AudioEvent>& events) {
  std::vector<float> values;
  for (const AudioEvent& event : events) values.push_back(event.peak_time_s);
  return values;
}

TEST(TfEventDecoding, BuildsTheBoxAnchoredAtThePeakWithRankedClasses) {
  ClipMaps maps{4, 5, 3};
  // Cell 13, at column 3 of 5 and row 2 of 4. Its frequency extent therefore lies at 20 + 13 = 33
  // in sizes.
  const std::uint64_t peak = maps.cell(2, 3);
  maps.heatmap[peak] = 0.9f;
  maps.sizes[peak] = 4.0f;                             // 4 / 10 = 0.4 s
  maps.sizes[maps.rows * maps.columns + peak] = 5.0f;  // 5 × 100 = 500 Hz
  const std::uint64_t cells = maps.rows * maps.columns;
  maps.classes[0 * cells + peak] = 0.7f;
  maps.classes[1 * cells + peak] = 0.2f;  // below the classification threshold
  maps.classes[2 * cells + peak] = 0.8f;

  const auto events = decode(maps, peaks_of(maps));
  ASSERT_TRUE(events) << events.error().display();
  AudioEvent expected;
  expected.start_time_s = 2.6f;  // clip start + 3/5 of the clip
  // The box starts at the peak and reaches later and higher from there, 2.6 + 0.4 s and 5000 + 500
  // Hz; it is not centred on the peak.
  expected.end_time_s = 3.0f;
  expected.low_freq_hz = 5000.0f;  // 1000 + 2/4 × 8000
  expected.high_freq_hz = 5500.0f;
  expected.peak_time_s = 2.6f;
  expected.peak_freq_hz = 5000.0f;
  expected.confidence = 0.9f;
  // Ranked by score and not by class index, so class 2 comes before class 0.
  expected.classes = {{2, "class2", 0.8f}, {0, "class0", 0.7f}};
  EXPECT_EQ(*events, std::vector<AudioEvent>{expected});
}

// In the first case 0.9 is the only peak of the 2 × 3 map. The other five cells drop to 0, which
// still passes a threshold of 0, and the budget of 4 admits three of them in index order: cells 0,
// 1 and 2, at 0, 1/3 and 2/3 s.
TEST(TfEventDecoding, PeakSelectionEdges) {
  struct Case {
    const char* name;
    std::uint64_t kernel_time;
    std::uint64_t kernel_freq;
    // Multiplied by the duration and rounded down to give the budget of a clip: 2 a second over
    // 0.4 s is 0.8, so no event at all.
    std::uint64_t top_k_per_second;
    float duration;
    // Inclusive: a value equal to the threshold stays. With a threshold of 0 both zeros pass and
    // -0.5 does not.
    float detection_threshold;
    std::vector<float> heatmap;  // 2 rows × 3 columns
    std::vector<float> expected_confidences;
    std::vector<float> expected_peak_times;  // clip start 0, duration as given
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"threshold 0 keeps suppressed cells with confidence 0", 3, 3, 4, 1.0f, 0.0f,
       {0.1f, 0.2f, 0.3f, 0.4f, 0.9f, 0.5f}, {0.9f, 0.0f, 0.0f, 0.0f}, {1.0f / 3, 0.0f, 1.0f / 3, 2.0f / 3}},
      {"a budget that floors to 0 makes nothing", 1, 1, 2, 0.4f, 0.0f, {1, 1, 1, 1, 1, 1}, {}, {}},
      {"1 × 1 kernels keep every value", 1, 1, 100, 1.0f, 0.25f, {0.1f, 0.2f, 0.3f, 0.4f, 0.9f, 0.5f},
       {0.9f, 0.5f, 0.4f, 0.3f}, {1.0f / 3, 2.0f / 3, 0.0f, 2.0f / 3}},
      {"equal values in one window both stay, lower index first", 3, 3, 100, 1.0f, 0.5f,
       {0.1f, 0.8f, 0.1f, 0.1f, 0.1f, 0.8f}, {0.8f, 0.8f}, {1.0f / 3, 2.0f / 3}},
      {"a corner cell is a peak of its cut window", 3, 3, 100, 1.0f, 0.5f, {0.7f, 0.6f, 0.0f, 0.6f, 0.6f, 0.8f},
       {0.8f, 0.7f}, {2.0f / 3, 0.0f}},
      {"+0.0 ranks before -0.0", 1, 1, 100, 1.0f, 0.0f, {-0.0f, 0.0f, -0.0f, -0.5f, 0.0f, -0.0f},
       {0.0f, 0.0f, -0.0f, -0.0f, -0.0f}, {1.0f / 3, 1.0f / 3, 0.0f, 2.0f / 3, 2.0f / 3}},
  };
  // clang-format on
  for (const Case& test_case : cases) {
    ClipMaps maps{2, 3, 1};
    maps.heatmap = test_case.heatmap;
    TfEventPeaksConfig peaks = peaks_of(maps);
    peaks.nms_kernel_time = test_case.kernel_time;
    peaks.nms_kernel_freq = test_case.kernel_freq;
    peaks.top_k_per_second = test_case.top_k_per_second;
    peaks.detection_threshold = test_case.detection_threshold;
    const auto events = decode(maps, peaks, 0.0f, test_case.duration);
    ASSERT_TRUE(events) << test_case.name << ": " << events.error().display();
    const std::vector<float> got = confidences(*events);
    ASSERT_EQ(got.size(), test_case.expected_confidences.size()) << test_case.name;
    for (std::size_t index = 0; index < got.size(); ++index) {
      // The signs are compared apart because 0.0f == -0.0f holds, so the comparison of the values
      // below could not tell the two zeros from each other in the last case.
      EXPECT_EQ(std::signbit(got[index]), std::signbit(test_case.expected_confidences[index]))
          << test_case.name << " event " << index;
    }
    EXPECT_EQ(got, test_case.expected_confidences) << test_case.name;
    EXPECT_EQ(peak_times(*events), test_case.expected_peak_times) << test_case.name;
  }
}

TEST(TfEventDecoding, NegativeExtentsCollapseTheBoxOntoThePeak) {
  ClipMaps maps{2, 2, 2};
  maps.heatmap[0] = 1.0f;
  maps.sizes[0] = -3.0f;
  // With four cells to a plane, index 4 is the frequency extent of cell 0. Taken as they are, the
  // extents would end the box at 1.5 - 0.3 = 1.2 s and 1000 - 200 = 800 Hz, before it begins; both
  // count as 0 instead.
  maps.sizes[4] = -2.0f;
  maps.classes[0] = 0.6f;  // class 0 and class 1 tie
  maps.classes[4] = 0.6f;
  TfEventPeaksConfig peaks = peaks_of(maps);
  peaks.top_k_per_second = 1;

  const auto events = decode(maps, peaks, 1.5f, 1.0f);
  ASSERT_TRUE(events) << events.error().display();
  AudioEvent expected;
  expected.start_time_s = expected.end_time_s = expected.peak_time_s = 1.5f;
  expected.low_freq_hz = expected.high_freq_hz = expected.peak_freq_hz = 1000.0f;
  expected.confidence = 1.0f;
  // Equal scores are ordered by the lower class index.
  expected.classes = {{0, "class0", 0.6f}, {1, "class1", 0.6f}};
  EXPECT_EQ(*events, std::vector<AudioEvent>{expected});

  ClipMaps unclassified = maps;
  // Every class value is now below the threshold of 0.5. The event itself must stay, since only
  // the heatmap decides whether there is one.
  unclassified.classes.assign(unclassified.classes.size(), 0.4f);
  const auto without_classes = decode(unclassified, peaks, 1.5f, 1.0f);
  ASSERT_TRUE(without_classes);
  ASSERT_EQ(without_classes->size(), 1u);
  EXPECT_TRUE((*without_classes)[0].classes.empty());
}

TEST(TfEventDecoding, RefusesBadInputsWithTheirKindsInCheckOrder) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table capture nothing and can change only
    // the inputs handed to them.
    void (*spoil)(ClipMaps&, TfEventPeaksConfig&, float& start, float& duration, AudioEventOverrides&);
    std::string expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"short heatmap", [](ClipMaps& maps, TfEventPeaksConfig&, float&, float&,
                           AudioEventOverrides&) { maps.heatmap.pop_back(); },
       "ONNX Runtime error: audio event output shapes do not match [1,1,2,3], [1,2,2,3], and [1,2,2,3]"},
      {"short class map beats a bad label count",
       [](ClipMaps& maps, TfEventPeaksConfig&, float&, float&, AudioEventOverrides&) {
         // Two faults at once: the expected text names the shapes, which fixes that they are
         // checked before the labels. The other cases with two faults pin the order in the same
         // way.
         maps.classes.pop_back();
         maps.labels.pop_back();
       },
       "ONNX Runtime error: audio event output shapes do not match [1,1,2,3], [1,2,2,3], and [1,2,2,3]"},
      {"label count", [](ClipMaps& maps, TfEventPeaksConfig&, float&, float&,
                         AudioEventOverrides&) { maps.labels.push_back("extra"); },
       "Invalid manifest: tf_event_peaks expects 2 labels, found 3"},
      {"non-finite size beats a bad clip start",
       [](ClipMaps& maps, TfEventPeaksConfig&, float& start, float&, AudioEventOverrides&) {
         // The heatmap is all zeros here and gives no peak, so the refusal shows that the maps are
         // checked as a whole and not just at the cells an event would read.
         maps.sizes[7] = kNaN;
         start = -1.0f;
       },
       "ONNX Runtime error: audio event model returned non-finite output values"},
      {"infinite class value", [](ClipMaps& maps, TfEventPeaksConfig&, float&, float&,
                                  AudioEventOverrides&) { maps.classes[11] = -kInf; },
       "ONNX Runtime error: audio event model returned non-finite output values"},
      {"negative clip start", [](ClipMaps&, TfEventPeaksConfig&, float& start, float&,
                                 AudioEventOverrides&) { start = -0.5f; },
       "Audio preprocessing error: audio event clip start must be finite and non-negative, got -0.5"},
      {"infinite clip start", [](ClipMaps&, TfEventPeaksConfig&, float& start, float&,
                                 AudioEventOverrides&) { start = kInf; },
       "Audio preprocessing error: audio event clip start must be finite and non-negative, got inf"},
      {"zero duration", [](ClipMaps&, TfEventPeaksConfig&, float&, float& duration,
                           AudioEventOverrides&) { duration = 0.0f; },
       "Audio preprocessing error: audio event clip duration must be finite and positive, got 0"},
      {"NaN duration", [](ClipMaps&, TfEventPeaksConfig&, float&, float& duration,
                          AudioEventOverrides&) { duration = kNaN; },
       "Audio preprocessing error: audio event clip duration must be finite and positive, got NaN"},
      {"detection threshold override checked first",
       [](ClipMaps&, TfEventPeaksConfig&, float&, float&, AudioEventOverrides& overrides) {
         overrides.detection_threshold = 1.5f;
         overrides.classification_threshold = -1.0f;
       },
       "Invalid manifest: audio event detection_threshold must be finite and in [0,1], got 1.5"},
      {"manifest classification threshold", [](ClipMaps&, TfEventPeaksConfig& peaks, float&, float&,
                                               AudioEventOverrides&) { peaks.classification_threshold = kNaN; },
       "Invalid manifest: audio event classification_threshold must be finite and in [0,1], got NaN"},
  };
  // clang-format on
  for (const Case& test_case : cases) {
    // Built anew for each case, so that one case's damage cannot reach the next. With 6 cells and
    // two classes, sizes and classes hold 12 values each, which keeps the indices 7 and 11 in
    // range.
    ClipMaps maps{2, 3, 2};
    TfEventPeaksConfig peaks = peaks_of(maps);
    float start = 0.0f;
    float duration = 1.0f;
    AudioEventOverrides overrides;
    test_case.spoil(maps, peaks, start, duration, overrides);
    const auto events = decode(maps, peaks, start, duration, overrides);
    ASSERT_FALSE(events) << test_case.name;
    EXPECT_EQ(events.error().display(), test_case.expected) << test_case.name;
  }
}

TEST(TfEventDecoding, AcceptsNegativeZeroStartAndRefusesOverflowingDimensions) {
  ClipMaps maps{1, 1, 1};
  EXPECT_TRUE(decode(maps, peaks_of(maps), -0.0f, 1.0f));

  PcenSpectrogramConfig huge = spectrogram_of(maps);
  // 2^33 × 2^31 is 2^64, which wraps to 0 in 64 bits. Each factor fits by itself, so only a
  // checked multiplication notices.
  huge.spec_height = std::uint64_t{1} << 33;
  huge.model_time_frames = std::uint64_t{1} << 31;
  // Called directly, since the helper would derive a spectrogram config that fits the maps.
  const auto events = decode_tf_event_clip(maps.view(), maps.labels, huge, peaks_of(maps), 0.0f, 1.0f, {});
  ASSERT_FALSE(events);
  EXPECT_EQ(events.error().display(), "ONNX Runtime error: audio event output dimensions overflowed usize");
}

// The window maximum by its definition, for comparison with the separable one.
std::vector<float> brute_force_peaks(const std::vector<float>& map, std::size_t rows, std::size_t columns,
                                     std::size_t row_radius, std::size_t column_radius) {
  std::vector<float> scores(map.size(), 0.0f);
  for (std::size_t row = 0; row < rows; ++row) {
    for (std::size_t column = 0; column < columns; ++column) {
      // Starts below every value, as the maps under test hold negative ones: from 0, a window of
      // negative values would have no peak.
      float maximum = -kInf;
      for (std::size_t other_row = 0; other_row < rows; ++other_row) {
        for (std::size_t other_column = 0; other_column < columns; ++other_column) {
          // The radius is added on both sides of the comparison and never subtracted, because row
          // - row_radius would wrap to a huge unsigned number near the upper edge, as with row 0
          // and radius 1.
          const bool inside = (other_row + row_radius >= row && other_row <= row + row_radius) &&
                              (other_column + column_radius >= column && other_column <= column + column_radius);
          if (inside) maximum = std::max(maximum, map[other_row * columns + other_column]);
        }
      }
      // Equality keeps each cell of a plateau, and a cell that is no peak scores 0, even where its
      // own value is negative.
      if (map[row * columns + column] == maximum) scores[row * columns + column] = map[row * columns + column];
    }
  }
  return scores;
}

TEST(PeakSuppression, EqualsTheWindowMaximumByDefinition) {
  std::mt19937 generator(7);
  // Few distinct values so that plateaus and ties are common.
  std::uniform_int_distribution<int> level(0, 4);
  // Each entry is rows, columns, row radius and column radius. A radius of 0 leaves one direction
  // without a window, and 9 on a 4 × 4 map makes each window the whole map.
  for (const auto& [rows, columns, row_radius, column_radius] :
       std::vector<std::array<std::size_t, 4>>{{1, 1, 1, 1}, {5, 7, 1, 2}, {6, 4, 3, 0}, {3, 9, 0, 4}, {4, 4, 9, 9}}) {
    std::vector<float> map(rows * columns);
    // Gives -0.5, -0.25, 0, 0.25 or 0.5, all exact in a float, so equal levels compare equal.
    for (float& value : map) value = static_cast<float>(level(generator)) * 0.25f - 0.5f;
    EXPECT_EQ(suppress_non_peaks(map, rows, columns, row_radius, column_radius),
              brute_force_peaks(map, rows, columns, row_radius, column_radius))
        << rows << "×" << columns << " radii " << row_radius << "," << column_radius;
  }
}

// Times come first, then frequencies, each as two edges followed by the peak. Confidence and
// classes keep their defaults.
AudioEvent event_at(float start, float end, float peak_time, float low, float high, float peak_freq) {
  AudioEvent event;
  event.start_time_s = start;
  event.end_time_s = end;
  event.peak_time_s = peak_time;
  event.low_freq_hz = low;
  event.high_freq_hz = high;
  event.peak_freq_hz = peak_freq;
  return event;
}

// At 16000 Hz the upper bound is 8000 Hz, half the rate, and the recording ends at 10 s. Edges and
// peaks are clamped alike, and an event wholly outside is not removed but shrinks to a point on
// the border.
TEST(EventProjection, ClampsEveryEventIntoTheRecording) {
  std::vector<AudioEvent> events = {
      event_at(9.0f, 12.0f, 9.5f, 7000.0f, 9000.0f, 7500.0f),    // ends late, reaches above Nyquist
      event_at(-1.0f, 2.0f, -0.5f, -10.0f, 100.0f, -5.0f),       // starts before the recording
      event_at(11.0f, 13.0f, 11.0f, 9000.0f, 9500.0f, 9000.0f),  // wholly after the end, above Nyquist
  };
  ASSERT_TRUE(project_events_to_recording(events, 16000, 10.0f));
  EXPECT_EQ(events, (std::vector<AudioEvent>{
                        event_at(9.0f, 10.0f, 9.5f, 7000.0f, 8000.0f, 7500.0f),
                        event_at(0.0f, 2.0f, 0.0f, 0.0f, 100.0f, 0.0f),
                        event_at(10.0f, 10.0f, 10.0f, 8000.0f, 8000.0f, 8000.0f),
                    }));
}

TEST(EventProjection, RefusesBadBoundsAndNonFiniteEventsBeforeChangingAny) {
  // An empty list still has its bounds checked: there is no event to blame in the refusals below.
  std::vector<AudioEvent> none;
  EXPECT_TRUE(project_events_to_recording(none, 8000, -0.0f));
  const auto no_rate = project_events_to_recording(none, 0, 1.0f);
  ASSERT_FALSE(no_rate);
  EXPECT_EQ(no_rate.error().display(),
            "Audio preprocessing error: audio event recording bounds require a finite non-negative duration and "
            "positive sample rate, got 1s at 0Hz");
  const auto infinite = project_events_to_recording(none, 8000, kInf);
  ASSERT_FALSE(infinite);
  EXPECT_EQ(infinite.error().display(),
            "Audio preprocessing error: audio event recording bounds require a finite non-negative duration and "
            "positive sample rate, got infs at 8000Hz");

  // The first event lies past the 10 s of the recording and would be clamped, while the second is
  // refused. Clamping during the check would leave the first one changed.
  std::vector<AudioEvent> events = {event_at(20.0f, 30.0f, 25.0f, 0.0f, 1.0f, 0.5f),
                                    event_at(0.0f, 1.0f, 0.5f, 0.0f, kNaN, 0.5f)};
  const std::vector<AudioEvent> before = events;
  const auto failed = project_events_to_recording(events, 8000, 10.0f);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "ONNX Runtime error: audio event 1 has non-finite recording coordinates");
  EXPECT_EQ(events.size(), before.size());
  // Just the first event is compared: the second holds a NaN, which does not equal even itself.
  EXPECT_EQ(events[0], before[0]);
}

}  // namespace
}  // namespace quorvel::audio
