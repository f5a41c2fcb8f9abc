/*
 * Runs ensemble detection on generated tones, with closures that return fixed frame maps standing
 * in for the models. A test builds a manifest, assets whose front-ends are loaded from a scratch
 * directory, and one scorer per member, then calls detection either whole or as preparation
 * followed by scoring. The expected result is written as a frame map and turned into segments by
 * the project's own function, so the tests pin how windows are placed, averaged and merged rather
 * than how segments are cut. Scorers are bound by address and have to outlive the detection call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_asset_fixture.h"
#include "quorvel/audio/frame_map_merges.h"
#include "quorvel/audio_ensemble/detect_audio_ensemble.h"
#include "quorvel/types/logging.h"
#include "stop_at_ask.h"

namespace quorvel::audio_ensemble {
namespace {

using testing::ScratchDir;
using testing::write_frontend;

// A one-row front-end at 100 Hz (25 spectrogram columns per second) whose
// windows span `window_s` seconds; short windows are skipped.
audio::CachedSpectrogramFrontend frontend(const ScratchDir& scratch, const std::string& prefix, float window_s) {
  CachedSpectrogramConfig config = write_frontend(scratch, prefix, {1}, {1, 0, 0, 0, 0}, 1);
  config.window_duration_s = window_s;
  // The cast truncates, so window lengths should give whole columns: 1, 2 and 3 seconds give 25,
  // 50 and 75.
  config.window_columns = static_cast<std::uint64_t>(25 * window_s);
  // Skipping is what lets a member whose offset lies past the end of the recording yield no window
  // at all, which the warning tests depend on.
  config.short_window = ShortWindowPolicy::Skip;
  auto loaded = audio::CachedSpectrogramFrontend::load(scratch.path(), config);
  if (!loaded) ADD_FAILURE() << loaded.error().display();
  return std::move(loaded).value();
}

// A lead window starts one window length before the offset: offset 1 s with 3 s windows puts it at
// -2 s.
AudioEnsembleMember member(std::string id, float offset_s, bool lead_window = false) {
  AudioEnsembleMember entry;
  entry.id = std::move(id);
  entry.offset_s = offset_s;
  entry.lead_window = lead_window;
  return entry;
}

// frames_per_window / frame_rate_hz has to equal the window length of the front-end used with it.
// The defaults give 4 / 4 = 1 s, and a batch size of 200 puts all windows of these short
// recordings in one batch.
struct Schedule {
  float frame_rate_hz = 4;
  std::uint64_t frames_per_window = 4;
  std::uint64_t class_count = 2;
  std::uint64_t batch_size = 200;
};

// Label files and front-end settings stay unset here, because the tests hand over assets they
// built themselves instead of loading them from this manifest.
AudioEnsembleManifest manifest_with(std::vector<AudioEnsembleMember> members, const Schedule& schedule) {
  AudioEnsembleManifest manifest;
  manifest.id = "birds";
  manifest.frame_rate_hz = schedule.frame_rate_hz;
  manifest.frames_per_window = schedule.frames_per_window;
  manifest.class_count = schedule.class_count;
  manifest.confidence_threshold = 0.5f;
  // Tied to the class count, so the limit is not below the number of classes a test scores.
  manifest.max_classes = schedule.class_count;
  manifest.inference_batch_size = schedule.batch_size;
  manifest.members = std::move(members);
  return manifest;
}

std::vector<std::string> labels_for(std::uint64_t classes) {
  std::vector<std::string> labels;
  for (std::uint64_t index = 0; index < classes; ++index) labels.push_back("class " + std::to_string(index));
  return labels;
}

// A 7 Hz tone of `seconds` at `sample_rate`.
AudioInput tone(float seconds, std::uint32_t sample_rate) {
  // The product is truncated to whole samples: 10 s at 200 Hz gives 2000. The 7 Hz tone lies well
  // below half of the front-end's 100 Hz, so resampling keeps it.
  AudioSamples audio{std::vector<float>(static_cast<std::size_t>(seconds * static_cast<float>(sample_rate))),
                     sample_rate};
  for (std::size_t index = 0; index < audio.samples.size(); ++index) {
    audio.samples[index] =
        0.5f * std::sin(2.0f * 3.14159265f * 7.0f * static_cast<float>(index) / static_cast<float>(sample_rate));
  }
  return audio;
}

// Answers each window of a batch with `window_map` and records the batch.
struct ScriptedScorer {
  explicit ScriptedScorer(std::vector<float> map) : window_map(std::move(map)) {}

  // One window's answer, frame after frame with the classes side by side: frames × classes values.
  std::vector<float> window_map;
  // One entry per call, so its length is the number of batches scored and an empty vector means
  // the scorer was not called.
  std::vector<std::uint64_t> batch_counts;
  // The inputs of all calls joined in call order, comparable with the windows extracted in one go.
  std::vector<float> values_seen;

  // The closure holds a pointer to this object and writes its records there, so the object must
  // stay in place and alive while the scorer is in use.
  WindowScorer bind() {
    return [this](const WindowBatchView& batch) -> Result<std::vector<float>> {
      // An EXPECT rather than an ASSERT, since ASSERT returns void and cannot be used in a lambda
      // that returns a value.
      EXPECT_EQ(batch.values.size(), batch.count * batch.rows * batch.window_columns);
      batch_counts.push_back(batch.count);
      values_seen.insert(values_seen.end(), batch.values.begin(), batch.values.end());
      std::vector<float> output;
      // The same map once per window: a batch of 2 with 4 frames × 2 classes gives 16 values.
      for (std::uint64_t window = 0; window < batch.count; ++window)
        output.insert(output.end(), window_map.begin(), window_map.end());
      return output;
    };
  }
};

// The two empty overrides are the schedule ones, which detection refuses when they are set.
AudioDetectOverrides threshold_only(float threshold) { return {threshold, std::nullopt, std::nullopt}; }

// `frames` frames of `row` each.
std::vector<float> repeated_rows(const std::vector<float>& row, std::size_t frames) {
  // Row after row, the layout of a frame map: {0.75, 0.25} over 4 frames gives 8 values.
  std::vector<float> map;
  for (std::size_t frame = 0; frame < frames; ++frame) map.insert(map.end(), row.begin(), row.end());
  return map;
}

// The segments the project's frame-map code makes of `map` at the manifest's settings.
std::vector<AudioSegment> segments_of(const std::vector<float>& map, const AudioEnsembleManifest& manifest,
                                      const std::vector<std::string>& labels, float threshold) {
  // Rate, labels and class limit come from the manifest under test, but the threshold is passed in
  // because a test may override it. No activation is applied: the scorers' values count as scores.
  auto segments = audio::frame_map_to_segments(map, manifest.class_count, labels, manifest.frame_rate_hz, threshold,
                                               MultiLabelActivation::None, manifest.max_classes);
  if (!segments) ADD_FAILURE() << segments.error().display();
  // A failure is already recorded above; the empty list lets the caller go on to its comparison
  // without reading a missing value.
  return segments ? *segments : std::vector<AudioSegment>{};
}

std::vector<LogEvent> warnings_in(const ScopedLogCapture& log) {
  std::vector<LogEvent> warnings;
  // Other levels are left out, so an added informational event does not upset the exact
  // comparisons.
  for (const LogEvent& event : log.events())
    if (event.level == LogLevel::Warn) warnings.push_back(event);
  return warnings;
}

// Ten seconds hold ten 1 s windows, and batches of at most 4 split them into 4, 4 and 2: the last
// batch is short, not padded.
TEST(EnsembleInference, ScoresTenWindowsInBatchesOfFourFourAndTwoAtTheFrontEndsRate) {
  const ScratchDir scratch;
  const AudioEnsembleManifest manifest = manifest_with({member("m1", 0)}, {.batch_size = 4});
  const audio::AudioEnsembleAssets assets{frontend(scratch, "", 1.0f), labels_for(2), std::nullopt};
  ScriptedScorer scorer(repeated_rows({0.75f, 0.25f}, 4));
  const std::vector<WindowScorer> members{scorer.bind()};
  const AudioInput recording = tone(10.0f, 200);  // resampled to the front-end's 100 Hz

  const auto result = detect_audio_ensemble(manifest, assets, {members}, recording, {});
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(scorer.batch_counts, (std::vector<std::uint64_t>{4, 4, 2}));
  // Prepares the recording a second time and cuts windows at the whole seconds. Equality with the
  // scorer's record shows that batching neither reorders, repeats nor alters the inputs.
  const auto prepared = assets.frontend.prepare(recording);
  ASSERT_TRUE(prepared);
  const std::vector<float> starts = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const auto windows = assets.frontend.extract_windows(prepared->spectrogram, starts);
  ASSERT_TRUE(windows);
  EXPECT_EQ(scorer.values_seen, windows->data);
  // The sample rate is the front-end's 100, not the recording's 200, and the processing time is
  // left at 0. Ten windows of 4 frames make the 40 rows.
  EXPECT_EQ(*result, (AudioDetectResult{
                         .duration_s = 10.0f,
                         .sample_rate = 100,
                         .processing_time_ms = 0,
                         .segments = segments_of(repeated_rows({0.75f, 0.25f}, 40), manifest, assets.labels, 0.5f)}));
}

TEST(EnsembleInference, ItsPreparationEndsWhenTheStopScopeAsks) {
  const ScratchDir scratch;
  const AudioEnsembleManifest manifest = manifest_with({member("m1", 0)}, {.batch_size = 4});
  const audio::AudioEnsembleAssets assets{frontend(scratch, "", 1.0f), labels_for(2), std::nullopt};
  const AudioInput recording = tone(10.0f, 200);
  // Set up after the assets are loaded, so that only the questions asked by preparation are
  // counted. It answers the first one with a stop.
  const testing::ScopedStopAtAsk check(1);
  const auto prepared = prepare_ensemble_input(manifest, assets, recording, {});
  ASSERT_FALSE(prepared);
  EXPECT_EQ(prepared.error(), stopped_error());
  // A second question would mean that work went on after the stop.
  EXPECT_EQ(check.asks(), 1u);
}

// The question comes between batches, not before the first or after the last: three batches ask
// twice. A stop at question 1 therefore still leaves one batch scored, and a stop at question 2
// leaves two.
TEST(EnsembleInference, ItsWindowScoringAsksTheStopScopeBetweenBatches) {
  const ScratchDir scratch;
  const AudioEnsembleManifest manifest = manifest_with({member("m1", 0)}, {.batch_size = 4});
  const audio::AudioEnsembleAssets assets{frontend(scratch, "", 1.0f), labels_for(2), std::nullopt};
  const AudioInput recording = tone(10.0f, 200);  // batches of 4, 4 and 2 windows
  struct Case {
    // Which question is answered with a stop; empty lets the run finish.
    std::optional<std::size_t> stop_at;
    std::vector<std::uint64_t> batches_run;
    std::size_t asks;
  };
  for (const Case& test_case : {Case{1, {4}, 1}, Case{2, {4, 4}, 2}, Case{std::nullopt, {4, 4, 2}, 2}}) {
    SCOPED_TRACE(test_case.asks);
    ScriptedScorer scorer(repeated_rows({0.75f, 0.25f}, 4));
    const std::vector<WindowScorer> members{scorer.bind()};
    // Prepared anew for each case because scoring consumes it, and before the stop scope opens so
    // that its own questions do not shift the count.
    auto prepared = prepare_ensemble_input(manifest, assets, recording, {});
    ASSERT_TRUE(prepared) << prepared.error().display();
    const testing::ScopedStopAtAsk check(test_case.stop_at);
    const auto result = detect_prepared_ensemble(manifest, assets, {members}, std::move(*prepared), recording);
    EXPECT_EQ(scorer.batch_counts, test_case.batches_run);
    EXPECT_EQ(check.asks(), test_case.asks);
    if (test_case.stop_at) {
      ASSERT_FALSE(result);
      // The batches already scored are given up: a stop yields the stop error, not a partial
      // result.
      EXPECT_EQ(result.error(), stopped_error());
    } else {
      EXPECT_TRUE(result) << result.error().display();
    }
  }
}

// A batch of 2 windows × 24 frames × 5 classes calls for 240 values and the scorer returns 241. A
// scorer's output is a flat vector, so its size is what can be compared, and the error names both
// the count and the expected factors.
TEST(EnsembleInference, RefusesAMemberOutputOfAnotherValueCount) {
  const ScratchDir scratch;
  const AudioEnsembleManifest manifest = manifest_with(
      {member("m1", 0)}, {.frame_rate_hz = 24, .frames_per_window = 24, .class_count = 5, .batch_size = 2});
  const audio::AudioEnsembleAssets assets{frontend(scratch, "", 1.0f), labels_for(5), std::nullopt};
  const std::vector<WindowScorer> members{
      [](const WindowBatchView&) -> Result<std::vector<float>> { return std::vector<float>(2 * 24 * 5 + 1, 0.5f); }};

  const auto result = detect_audio_ensemble(manifest, assets, {members}, tone(4.0f, 100), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "Model 'audio frame ensemble member' output shape 241 values does not match expected postprocessing "
            "method '[batch=2, frames=24, classes=5]'.");
}

TEST(EnsembleInference, PlacesEachWindowAtItsStartFrameAndDropsALeadWindowsFramesBeforeZero) {
  // 3 s windows at 48 frames per second over 4 s: a lead window at -2 s
  // (frame -96) and one at 1 s (frame 48).
  const ScratchDir scratch;
  // 144 frames at 48 per second are the 3 s of the front-end below; the default batch size brings
  // both windows to the scorer in one call.
  const AudioEnsembleManifest manifest =
      manifest_with({member("m1", 1.0f, true)}, {.frame_rate_hz = 48, .frames_per_window = 144, .class_count = 1});
  const audio::AudioEnsembleAssets assets{frontend(scratch, "", 3.0f), labels_for(1), std::nullopt};
  // Frame f of window w scores w / 2 + (f + 1) / 1000, so every grid frame shows where it came from.
  const auto score = [](int window, int frame) { return static_cast<float>(window) / 2 + (frame + 1) / 1000.0f; };
  const std::vector<WindowScorer> members{[&](const WindowBatchView& batch) -> Result<std::vector<float>> {
    // Two and no more: the window at 1 s ends exactly with the 4 s recording, so another one after
    // it would not fit.
    EXPECT_EQ(batch.count, 2u);
    std::vector<float> output;
    for (int window = 0; window < 2; ++window)
      for (int frame = 0; frame < 144; ++frame) output.push_back(score(window, frame));
    return output;
  }};

  // The kept frames of the lead window score from 0.097 to 0.144. The manifest's threshold of 0.5
  // would hide them, and with them a misplaced frame.
  const auto result = detect_audio_ensemble(manifest, assets, {members}, tone(4.0f, 100), threshold_only(0.0f));
  ASSERT_TRUE(result) << result.error().display();
  std::vector<float> expected;
  // Frames 0 to 95 of the lead window fall before time zero and are dropped; 96 to 143 land on
  // grid frames 0 to 47.
  for (int frame = 0; frame < 48; ++frame) expected.push_back(score(0, 96 + frame));
  // The second window fills grid frames 48 to 191, which completes the 4 s × 48 = 192 frames
  // without overlap.
  for (int frame = 0; frame < 144; ++frame) expected.push_back(score(1, frame));
  EXPECT_EQ(result->segments, segments_of(expected, manifest, assets.labels, 0.0f));
}

// The divisor is the number of members that produced any window, the same for all frames. A member
// that has not started yet counts as zero; one without a single window is left out of the mean.
TEST(EnsembleInference, AveragesOverEveryContributingMemberInEveryFrame) {
  // Member a covers the whole 10 s; member b starts at `b_offset_s`.
  struct Case {
    float b_offset_s;
    std::vector<float> expected;  // one class, 40 frames at 4 Hz
    std::vector<LogEvent> events;
  };
  // With b starting at 5 s, frames 0 to 19 are (0.75 + 0) / 2 = 0.375 and frames 20 to 39 are
  // (0.75 + 0.25) / 2 = 0.5. Dividing by the members present in a frame would give 0.75 in the
  // first half.
  std::vector<float> halved_then_mean(20, 0.375f);
  halved_then_mean.resize(40, 0.5f);
  const std::vector<Case> cases = {
      {20.0f,
       std::vector<float>(40, 0.75f),
       {{LogLevel::Warn,
         kLogTarget,
         "audio ensemble member produced no usable windows; excluding it from the frame-map mean",
         {{"member_id", "b"}, {"member_offset_s", "20"}, {"member_lead_window", "false"}}}}},
      {5.0f, halved_then_mean, {}},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.b_offset_s);
    const ScratchDir scratch;
    const AudioEnsembleManifest manifest =
        manifest_with({member("a", 0), member("b", test_case.b_offset_s)}, {.class_count = 1});
    const audio::AudioEnsembleAssets assets{frontend(scratch, "", 1.0f), labels_for(1), std::nullopt};
    ScriptedScorer a(std::vector<float>(4, 0.75f));
    ScriptedScorer b(std::vector<float>(4, 0.25f));
    // Scorers are matched to manifest members by position, so the order must be the same in both
    // lists.
    const std::vector<WindowScorer> members{a.bind(), b.bind()};
    const ScopedLogCapture log;

    // Threshold 0 keeps the 0.375 frames in the segments; the manifest's 0.5 would drop them and
    // hide the first half of the mean.
    const auto result = detect_audio_ensemble(manifest, assets, {members}, tone(10.0f, 100), threshold_only(0.0f));
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->segments, segments_of(test_case.expected, manifest, assets.labels, 0.0f));
    EXPECT_EQ(warnings_in(log), test_case.events);
  }
}

// Both offsets lie beyond the 10 s recording, and b's lead window would start only at 29 s. A
// single empty member costs a warning, but with no member left there is nothing to average and
// detection fails.
TEST(EnsembleInference, FailsWhenNoMemberYieldsAWindowAfterOneWarningEach) {
  const ScratchDir scratch;
  const AudioEnsembleManifest manifest = manifest_with({member("a", 20), member("b", 30, true)}, {});
  const audio::AudioEnsembleAssets assets{frontend(scratch, "", 1.0f), labels_for(2), std::nullopt};
  ScriptedScorer never({});
  // Both members share one scorer, so a single record shows whether either was called.
  const std::vector<WindowScorer> members{never.bind(), never.bind()};
  const ScopedLogCapture log;

  const auto result = detect_audio_ensemble(manifest, assets, {members}, tone(10.0f, 100), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(),
            "Invalid audio frame ensemble manifest: audio frame ensemble produced no contributing member grids");
  const std::string message = "audio ensemble member produced no usable windows; excluding it from the frame-map mean";
  // Warnings follow the manifest's member order and come in addition to the error.
  EXPECT_EQ(warnings_in(log),
            (std::vector<LogEvent>{{LogLevel::Warn,
                                    kLogTarget,
                                    message,
                                    {{"member_id", "a"}, {"member_offset_s", "20"}, {"member_lead_window", "false"}}},
                                   {LogLevel::Warn,
                                    kLogTarget,
                                    message,
                                    {{"member_id", "b"}, {"member_offset_s", "30"}, {"member_lead_window", "true"}}}}));
  EXPECT_TRUE(never.batch_counts.empty());
}

// A merge raises the target class to the larger of the two scores: max(0.25, 0.75) = 0.75 for
// class 1. The auxiliary's class 1 has no merge, so its 0.9 must not show up anywhere, and primary
// class 0 stays at 0.5.
TEST(EnsembleInference, MergesTheAuxiliaryByClassWiseMaximumFrameByFrame) {
  // The member scores [0.5, 0.25] everywhere; the auxiliary [0.75, 0.9] where
  // its windows reach, and its class 0 ("cricket") folds into class 1.
  struct Case {
    float auxiliary_offset_s;
    std::vector<float> expected;  // 40 frames × 2 classes
    std::vector<LogEvent> events;
  };
  // Five seconds at 4 Hz are 20 frames of the primary alone, followed by 20 frames with the merge
  // applied.
  std::vector<float> merged_after_five_seconds = repeated_rows({0.5f, 0.25f}, 20);
  for (float value : repeated_rows({0.5f, 0.75f}, 20)) merged_after_five_seconds.push_back(value);
  // Unlike an ensemble without any main member, an auxiliary without windows is no error: it
  // leaves one warning and the primary map as it was.
  const std::vector<Case> cases = {
      {5.0f, merged_after_five_seconds, {}},
      {20.0f,
       repeated_rows({0.5f, 0.25f}, 40),
       {{LogLevel::Warn,
         kLogTarget,
         "audio ensemble auxiliary produced no usable windows; leaving the primary frame map unchanged",
         {{"auxiliary_id", "insects"}}}}},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.auxiliary_offset_s);
    const ScratchDir scratch;
    AudioEnsembleManifest manifest = manifest_with({member("m1", 0)}, {.batch_size = 3});
    AudioEnsembleAuxiliary auxiliary;
    auxiliary.id = "insects";
    auxiliary.class_count = 2;
    auxiliary.frames_per_window = 8;  // 2 s windows on the primary's frame rate
    auxiliary.frame_rate_hz = 4.0f;
    auxiliary.offset_s = test_case.auxiliary_offset_s;
    manifest.auxiliary = auxiliary;
    const audio::AudioEnsembleAssets assets{
        frontend(scratch, "", 1.0f), labels_for(2),
        audio::AuxiliaryAssets{frontend(scratch, "aux/", 2.0f), {"cricket", "katydid"}, {{0, 1}}}};
    ScriptedScorer primary(repeated_rows({0.5f, 0.25f}, 4));
    ScriptedScorer insects(repeated_rows({0.75f, 0.9f}, 8));
    const std::vector<WindowScorer> members{primary.bind()};
    // A named variable because the session takes the auxiliary scorer by address; it has to live
    // until detection returns.
    const WindowScorer auxiliary_scorer = insects.bind();
    const ScopedLogCapture log;

    // No overrides, so the manifest's 0.5 applies: class 1 lies below it at 0.25 and above it at
    // 0.75, which makes the merge visible in the segments.
    const auto result = detect_audio_ensemble(manifest, assets, {members, &auxiliary_scorer}, tone(10.0f, 100), {});
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->segments, segments_of(test_case.expected, manifest, assets.labels, 0.5f));
    EXPECT_EQ(warnings_in(log), test_case.events);
  }
}

// One scorer is supplied for both manifests. The first needs a second member at index 1, the
// second needs an auxiliary scorer whose pointer is left unset; either gap is reported as an error
// rather than skipped.
TEST(EnsembleInference, ReportsAMissingMemberOrAuxiliarySession) {
  const ScratchDir scratch;
  ScriptedScorer scorer(repeated_rows({0.5f, 0.25f}, 4));
  const std::vector<WindowScorer> one_member{scorer.bind()};
  AudioEnsembleManifest two_members = manifest_with({member("a", 0), member("b", 0)}, {});
  AudioEnsembleManifest with_auxiliary = manifest_with({member("a", 0)}, {});
  AudioEnsembleAuxiliary auxiliary;
  auxiliary.id = "insects";
  auxiliary.class_count = 2;
  auxiliary.frames_per_window = 4;
  auxiliary.frame_rate_hz = 4.0f;
  with_auxiliary.auxiliary = auxiliary;
  const audio::AudioEnsembleAssets assets{
      frontend(scratch, "", 1.0f), labels_for(2),
      audio::AuxiliaryAssets{frontend(scratch, "aux/", 1.0f), {"cricket", "katydid"}, {{0, 1}}}};
  struct Case {
    // Points at the manifests declared above, which outlive the loop.
    const AudioEnsembleManifest* manifest;
    std::string error;
  };
  for (const Case& test_case : std::vector<Case>{
           {&two_members, "Invalid audio frame ensemble manifest: main member index 1 is out of range"},
           {&with_auxiliary,
            "Invalid audio frame ensemble manifest: auxiliary inference requested without an auxiliary session"}}) {
    const auto result = detect_audio_ensemble(*test_case.manifest, assets, {one_member}, tone(4.0f, 100), {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), test_case.error);
  }
}

// The recording does not exist, so the error tells how far detection came: an override error means
// it stopped before reading, the recording's own error means the overrides passed.
TEST(EnsembleInference, ChecksOverridesBeforeReadingTheRecording) {
  const ScratchDir scratch;
  const AudioEnsembleManifest manifest = manifest_with({member("m1", 0)}, {});
  const audio::AudioEnsembleAssets assets{frontend(scratch, "", 1.0f), labels_for(2), std::nullopt};
  const AudioInput missing = scratch.path() / "missing.wav";
  // The expected text is taken from the front-end itself, so this test does not depend on its
  // wording.
  const auto unread = assets.frontend.prepare(missing);
  ASSERT_FALSE(unread);
  const std::string schedule =
      "Invalid audio frame ensemble manifest: audio frame ensembles have a fixed manifest-defined schedule; "
      "segment_duration_s and stride_s overrides are not supported";
  const std::string threshold =
      "Invalid audio frame ensemble manifest: confidence threshold must be finite and in [0,1]";
  struct Case {
    AudioDetectOverrides overrides;
    std::string error;  // the recording's own error once the overrides pass
  };
  // Both ends of the range are accepted, 1.5, -0.1 and NaN are refused. Either schedule override
  // is refused on its own, even beside a valid threshold as in the last case.
  for (const Case& test_case : std::vector<Case>{
           {threshold_only(0.0f), unread.error().display()},
           {threshold_only(1.0f), unread.error().display()},
           {threshold_only(1.5f), threshold},
           {threshold_only(-0.1f), threshold},
           {threshold_only(std::numeric_limits<float>::quiet_NaN()), threshold},
           {{std::nullopt, std::nullopt, 1.0f}, schedule},
           {{0.5f, 3.0f, std::nullopt}, schedule},
       }) {
    // No scorers at all, although the manifest has a member: the missing recording is reported
    // first, so scorers are not looked up before it is read.
    const std::vector<WindowScorer> members;
    const auto result = detect_audio_ensemble(manifest, assets, {members}, missing, test_case.overrides);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), test_case.error);
  }
}

}  // namespace
}  // namespace quorvel::audio_ensemble
