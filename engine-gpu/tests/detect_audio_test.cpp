// The audio entry points: handle checks, kind refusals, dispatch to the
// mel-spectrogram and raw-waveform runners, and the merging of segments into
// ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "audio_manifests.h"
#include "pipeline_test_support.h"
#include "quorvel/gpu/models/runners.h"
#include "quorvel/gpu/requests/detect_audio.h"
#include "quorvel/gpu/requests/detect_audio_events.h"

namespace quorvel::testing {
namespace {

// The zero confidence threshold keeps low sigmoid scores from being dropped, so a recording of
// pure silence can still give segments to compare.
std::string mel_sigmoid_manifest(const std::string& id) {
  return mel_model_manifest(id, "method = \"sigmoid\"\nconfidence_threshold = 0.0\n");
}

// The sixteen-sample recording_ of the fixture is sized for this manifest: it splits into two
// windows.
std::string raw_softmax_manifest(const std::string& id) {
  return raw_model_manifest(id, "", "0.0005", "method = \"softmax\"\n");
}

// The registry's own runners, except that the ids "misrouted..." get an empty
// image-runner slot: the audio entry points must refuse them by their runner.
Engine::RunnerBuilder audio_runners() {
  // Every model of the fixture's engine is built through this function, so one branch on the id is
  // enough to plant a wrong runner while the manifest stays a valid audio one.
  return [](const std::shared_ptr<const cuda::CudaContext>& context, const ModelManifest& manifest,
            const std::filesystem::path& model_dir) -> Result<LoadedModelInner> {
    // The slot holds a null YoloModel pointer, so a refusal has to come from which alternative the
    // variant holds, not from a call on the runner. Returning here also means that no model file
    // is read for these ids.
    if (manifest.id.starts_with("misrouted")) return LoadedModelInner(std::shared_ptr<YoloModel>());
    return build_loaded_model_inner(context, manifest, model_dir);
  };
}

// Each test gets its own directory of models and its own engine. SetUp writes the files first,
// then creates the engine with audio_runners; the tests load models by id when they need them.
class AudioEntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_model(directory_, "mel", "audio_segment_max.onnx", mel_sigmoid_manifest("mel"));
    install_model(directory_, "raw", "raw_select3.onnx", raw_softmax_manifest("raw"));
    // The line order gives the class index: a is 0, b is 1 and c is 2. The raw test relies on this
    // to turn classes 1 and 2 into "b" and "c".
    directory_.write("raw/labels.txt", "a\nb\nc\n");
    // A manifest is enough here, as audio_runners returns before it would build anything from the
    // folder.
    directory_.write("misrouted/manifest.toml", mel_sigmoid_manifest("misrouted"));
    install_model(directory_, "events", "event_peaks4.onnx", event_model_manifest("events"));
    directory_.write("events/labels.txt", "frog\nbird\n");
    directory_.write("misrouted_events/manifest.toml", event_model_manifest("misrouted_events"));
    directory_.write("misrouted_events/labels.txt", "frog\nbird\n");
    install_classifier(directory_, "cls", "entry_batch_classifier.onnx", softmax_classifier_manifest("cls"));
    auto created = Engine::create(config_for(directory_), audio_runners());
    ASSERT_TRUE(created) << created.error().display();
    engine_ = std::move(created).value();
  }

  ModelHandle load(const std::string& id) { return load_handle(*engine_, id); }

  // Declared before engine_, so it is destroyed after it: the model files outlast the engine that
  // was created on them.
  ModelDirectory directory_;
  std::unique_ptr<Engine> engine_;
  // Sixteen samples: two raw windows, scored as classes 1 and 2.
  AudioInput recording_ = AudioSamples{{0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0}, 16000};
};

// Runs the same request through the entry point and straight on the runner, and expects equal
// results. This shows that the entry point passes the recording and the overrides on unchanged.
TEST_F(AudioEntryTest, DetectAudioRunsTheMelOrRawRunnerWithTheRequest) {
  const ModelHandle mel = load("mel");
  const AudioDetectOverrides overrides{.threshold = 0.0f, .segment_duration_s = 0.05f, .stride_s = 0.025f};
  // 3200 samples at 16 kHz last 0.2 s, long enough for several windows of 0.05 s at a stride of
  // 0.025 s.
  const AudioInput long_silence = AudioSamples{std::vector<float>(3200, 0.0f), 16000};
  auto mel_result = detect_audio::detect_audio(mel, long_silence, overrides);
  ASSERT_TRUE(mel_result) << mel_result.error().display();
  // std::get throws if the model holds another kind of runner, so this line also checks which
  // runner was built.
  const auto& mel_runner = *std::get<std::shared_ptr<AudioModel>>(mel.model().inner);
  auto mel_direct = mel_runner.detect_inner(long_silence, overrides);
  ASSERT_TRUE(mel_direct) << mel_direct.error().display();
  // The two runs take different times. Copying the time over lets the whole results be compared,
  // every other field included.
  mel_result->processing_time_ms = mel_direct->processing_time_ms;
  EXPECT_EQ(*mel_result, *mel_direct);
  ASSERT_GE(mel_result->segments.size(), 2u);
  // The second segment starts one overridden stride after the first, so the stride of the request
  // was used.
  EXPECT_EQ(mel_result->segments[1].start_time_s, 0.025f);

  auto raw_result = detect_audio::detect_audio(load("raw"), recording_, {});
  ASSERT_TRUE(raw_result) << raw_result.error().display();
  // The 5 at index 1 lies one place into the first half of the recording, the 5 at index 10 two
  // places into the second half. The windows therefore score classes 1 and 2, which labels.txt
  // names b and c.
  ASSERT_EQ(raw_result->segments.size(), 2u);
  EXPECT_EQ(raw_result->segments[0].classes.front().label, "b");
  EXPECT_EQ(raw_result->segments[1].classes.front().label, "c");
}

TEST_F(AudioEntryTest, DetectAudioEventsRunsTheDetectorWithTheRequestAndTheModelsLabels) {
  const ModelHandle events = load("events");
  const AudioInput clip = AudioSamples{std::vector<float>(3 * 8000, 0.0f), 8000};
  const AudioEventOverrides overrides{.detection_threshold = 0.75f, .classification_threshold = 0.5f, .max_events = 1};
  auto result = detect_audio_events::detect_audio_events(events, clip, overrides);
  ASSERT_TRUE(result) << result.error().display();
  const auto& runner = *std::get<std::shared_ptr<AudioEventModel>>(events.model().inner);
  // The direct call is given the labels by hand. Equal results thus show that the entry point took
  // the same labels, in the same order, from the model's labels.txt.
  auto direct = runner.detect(clip, overrides, {"frog", "bird"});
  ASSERT_TRUE(direct) << direct.error().display();
  result->processing_time_ms = direct->processing_time_ms;
  EXPECT_EQ(*result, *direct);
  // One event is left because the request sets max_events to 1, which shows that the limit reaches
  // the detector.
  ASSERT_EQ(result->events.size(), 1u);
  EXPECT_EQ(result->events[0].classes, (std::vector<AudioClass>{{0, "frog", 0.8f}}));
}

// The misrouted models have manifests of the right kind, and their messages even name the fitting
// method, yet they are refused. The other cases have a working runner of the wrong kind.
TEST_F(AudioEntryTest, EachAudioEntryPointRefusesTheOtherKinds) {
  struct Case {
    std::string model;
    bool events;  // else detect_audio
    std::string message;
  };
  const Case cases[] = {
      {"events", false,
       "Model 'events' is a time-frequency audio event detector (postprocessing: tf_event_peaks). Use "
       "detect_audio_events() instead of detect_audio()."},
      {"cls", false, "Model 'cls' is not an audio model (preprocessing: resize). Use detect_audio() for audio models."},
      {"misrouted", false,
       "Model 'misrouted' is not an audio model (preprocessing: mel_spectrogram). Use detect_audio() for audio "
       "models."},
      {"mel", true,
       "Model 'mel' is not a time-frequency audio event detector (postprocessing: sigmoid). Use "
       "detect_audio_events() only with audio event models."},
      {"raw", true,
       "Model 'raw' is not a time-frequency audio event detector (postprocessing: softmax). Use "
       "detect_audio_events() only with audio event models."},
      {"cls", true,
       "Model 'cls' is not a time-frequency audio event detector (postprocessing: softmax). Use "
       "detect_audio_events() only with audio event models."},
      {"misrouted_events", true,
       "Model 'misrouted_events' is not a time-frequency audio event detector (postprocessing: tf_event_peaks). Use "
       "detect_audio_events() only with audio event models."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.model);
    const ModelHandle handle = load(test.model);
    // The entry points return different result types, one with events and one with segments, so
    // each needs its own branch.
    if (test.events) {
      auto result = detect_audio_events::detect_audio_events(handle, recording_, {});
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().display(), test.message);
      continue;
    }
    auto result = detect_audio::detect_audio(handle, recording_, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), test.message);
  }
}

// The order of steps matters: the first handles must be taken before the model is replaced, and
// the engine must go last, since the earlier checks still load from it.
TEST_F(AudioEntryTest, TheEngineIsCheckedBeforeTheModel) {
  const ModelHandle raw = load("raw");
  const ModelHandle events = load("events");
  // A handle whose engine reference was never set, on a model that was
  // replaced since: the engine check comes first.
  const ModelHandle orphan = ModelHandle::from_loaded(nullptr, "raw", raw.shared_model());
  // The folder is new but its manifest keeps the id "raw", so loading it puts a new model in the
  // place of the one that the first handle refers to.
  install_model(directory_, "raw_again", "raw_select3.onnx", raw_softmax_manifest("raw"));
  directory_.write("raw_again/labels.txt", "a\nb\nc\n");
  // Loaded only for its effect on the registry; the handle itself is dropped.
  load("raw_again");
  auto freed = detect_audio::detect_audio(orphan, recording_, {});
  ASSERT_FALSE(freed);
  EXPECT_EQ(freed.error().display(), "Engine has been freed");
  // This model was not replaced, so here the missing engine is the only reason to refuse.
  const ModelHandle orphan_events = ModelHandle::from_loaded(nullptr, "events", events.shared_model());
  auto freed_events = detect_audio_events::detect_audio_events(orphan_events, recording_, {});
  ASSERT_FALSE(freed_events);
  EXPECT_EQ(freed_events.error().display(), "Engine has been freed");

  // The old handle does not move over to the new model of the same id; a handle loaded afterwards
  // works.
  auto replaced = detect_audio::detect_audio(raw, recording_, {});
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error().display(), "Model has been unloaded");
  auto fresh = detect_audio::detect_audio(load("raw"), recording_, {});
  EXPECT_TRUE(fresh) << fresh.error().display();

  // Handles that outlive the engine find their model dead, not the engine.
  const ModelHandle mel = load("mel");
  engine_.reset();
  auto after_teardown = detect_audio::detect_audio(mel, recording_, {});
  ASSERT_FALSE(after_teardown);
  EXPECT_EQ(after_teardown.error().display(), "Model has been unloaded");
  auto events_after_teardown = detect_audio_events::detect_audio_events(events, recording_, {});
  ASSERT_FALSE(events_after_teardown);
  EXPECT_EQ(events_after_teardown.error().display(), "Model has been unloaded");
}

AudioSegment segment(float start, float end, float confidence) { return {start, end, confidence, {}}; }
AudioRange range(float start, float end, float confidence) { return {std::nullopt, start, end, confidence}; }

// A segment joins the last range if it starts strictly before that range's end plus the gap. With
// a gap of 0.5, a range ending at 1 takes a start of 1.25 and then ends at 2; a start of 2.5 is
// not below 2.5 and opens a new range. A joined range keeps its first start, the later end and the
// higher confidence: 5 to 6 joined by 0 to 1 stays 5 to 6.
TEST(MergeSegments, JoinsSegmentsThatStartWithinTheGap) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<AudioSegment> segments;
    float gap;
    std::vector<AudioRange> ranges;
  };
  // clang-format off
  const Case cases[] = {
      {"empty", {}, 0.5f, {}},
      {"one gap after the end stays apart",
       {segment(0, 1, 0.5f), segment(1.25f, 2, 0.9f), segment(2.5f, 3, 0.2f)},
       0.5f,
       {range(0, 2, 0.9f), range(2.5f, 3, 0.2f)}},
      {"inside the range with a lower confidence",
       {segment(0, 4, 0.8f), segment(1, 2, 0.3f)},
       0.1f,
       {range(0, 4, 0.8f)}},
      {"order is kept, not sorted",
       {segment(5, 6, 0.4f), segment(0, 1, 0.6f)},
       0.5f,
       {range(5, 6, 0.6f)}},
      {"NaN start never joins",
       {segment(0, 1, 0.5f), segment(nan, 2, 0.5f)},
       0.5f,
       {range(0, 1, 0.5f), range(nan, 2, 0.5f)}},
      {"zero gap joins only overlaps",
       {segment(0, 1, 0.5f), segment(1, 2, 0.5f), segment(1.5f, 3, 0.7f)},
       0.0f,
       {range(0, 1, 0.5f), range(1, 3, 0.7f)}},
  };
  // clang-format on
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const std::vector<AudioRange> merged = detect_audio::merge_segments(test.segments, test.gap);
    // Must stop the test on a mismatch, because the loop below indexes both lists with one
    // counter.
    ASSERT_EQ(merged.size(), test.ranges.size());
    for (std::size_t index = 0; index < merged.size(); ++index) {
      EXPECT_EQ(merged[index].label, std::nullopt);
      EXPECT_EQ(merged[index].end_time_s, test.ranges[index].end_time_s);
      EXPECT_EQ(merged[index].confidence, test.ranges[index].confidence);
      // NaN never compares equal to itself.
      EXPECT_EQ(std::isnan(merged[index].start_time_s), std::isnan(test.ranges[index].start_time_s));
      if (!std::isnan(test.ranges[index].start_time_s)) {
        EXPECT_EQ(merged[index].start_time_s, test.ranges[index].start_time_s);
      }
    }
  }
}

}  // namespace
}  // namespace quorvel::testing
