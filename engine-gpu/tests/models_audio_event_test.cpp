// The time-frequency event detector on the stand-in platform, with generated
// models whose output maps are fixed: every clip yields the same four events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio_manifests.h"
#include "engine_test_support.h"
#include "quorvel/gpu/models/audio/audio_event_model.h"
#include "quorvel/types/manifest/manifest_loader.h"
#include "quorvel/types/manifest/size_bounds.h"
#include "stop_at_ask.h"

namespace quorvel {
namespace {

// Model directories are written from a manifest, a label file and a generated ONNX fixture, then
// loaded and run on synthetic recordings. Most tests use a model whose output does not depend on
// the sound, so silence will do and the expected events can be computed from grid positions by
// peak_event() and its two callers. One test uses a model that passes its input through, to show
// that clips do not get mixed up. The rest cover refusals, limits, stopping between rounds and
// requests from several threads.
const std::filesystem::path kFixtures = QUORVEL_FIXTURES_DIR;
constexpr std::uint32_t kRate = 8000;

// The limit goes into the manifest as text; the test of over-long recordings lowers it to 4
// seconds.
std::string event_manifest(const std::string& max_input_duration_s = "600") {
  return testing::event_model_manifest("events", max_input_duration_s);
}

// The sample count is cut to a whole number: 10.5 s at 8000 Hz gives 84000 samples.
AudioInput silence_s(double seconds, std::uint32_t rate = kRate) {
  return AudioSamples{std::vector<float>(static_cast<std::size_t>(seconds * rate), 0.0f), rate};
}

// The event of the fixture's peak at (row, column) with `score`, in clip
// `clip`: 3 s clips of 150 columns, 16 rows over 125-3500 Hz, 0.5 s long and
// 500 Hz high, class 0 alone passing the threshold.
AudioEvent peak_event(int clip, int row, int column, float score) {
  // A column is 3 / 150 = 0.02 s and a row 3375 / 16 = 210.9375 Hz. Row 2, column 15 of clip 1
  // thus starts at 3.3 s and 546.875 Hz and reaches 3.8 s and 1046.875 Hz. The sums are done in
  // double and narrowed last, because the tests compare the floats for equality.
  const double start = 3.0 * clip + column / 150.0 * 3.0;
  const double low = 125.0 + row / 16.0 * 3375.0;
  AudioEvent event;
  event.classes = {AudioClass{0, "a", 0.8f}};
  event.start_time_s = static_cast<float>(start);
  event.end_time_s = static_cast<float>(start + 0.5);
  event.low_freq_hz = static_cast<float>(low);
  event.high_freq_hz = static_cast<float>(low + 500.0);
  // The peak is the corner of the box where it starts, so the peak's time and frequency repeat the
  // start and the low edge.
  event.peak_time_s = static_cast<float>(start);
  event.peak_freq_hz = static_cast<float>(low);
  event.confidence = score;
  return event;
}

// The four events of clip `clip`, best first.
std::vector<AudioEvent> clip_events(int clip) {
  // The peaks start at 0.3, 0.9, 1.5 and 2.1 s within the clip, so falling score and rising time
  // give the same order here.
  return {peak_event(clip, 2, 15, 0.9f), peak_event(clip, 6, 45, 0.8f), peak_event(clip, 10, 75, 0.7f),
          peak_event(clip, 14, 105, 0.6f)};
}

// The events of the first `clips` clips, in clip order.
std::vector<AudioEvent> events_of_clips(int clips) {
  // Scores are not merged across clips: the 0.9 of clip 1 comes after the 0.6 of clip 0.
  std::vector<AudioEvent> events;
  for (int clip = 0; clip < clips; ++clip) {
    const std::vector<AudioEvent> of_clip = clip_events(clip);
    events.insert(events.end(), of_clip.begin(), of_clip.end());
  }
  return events;
}

class AudioEventModelTest : public ::testing::Test {
 protected:
  // A null `onnx` writes no model file, and one from an earlier call stays where it is. The
  // manifest loads either way; the missing file is noticed when the model is loaded.
  Result<ModelManifest> write_model(const std::string& manifest_text, const char* onnx) {
    directory_.write("events/manifest.toml", manifest_text);
    directory_.write("events/labels.txt", "a\nb\n");
    if (onnx != nullptr) {
      // Overwriting is needed because a test may load several models in turn from the same
      // directory.
      std::filesystem::copy_file(kFixtures / onnx, directory_.root() / "events" / "model.onnx",
                                 std::filesystem::copy_options::overwrite_existing);
    }
    return load_manifest(directory_.root() / "events" / "manifest.toml");
  }

  // Hands the error back instead of failing the test, so the refusal tests can compare its text.
  Result<std::shared_ptr<AudioEventModel>> load(const ModelManifest& manifest) {
    auto context = cuda::CudaContext::open(0);
    if (!context) return std::move(context).error();
    return AudioEventModel::load(*context, manifest, directory_.root() / "events");
  }

  // Gives null after recording a failure, since ASSERT cannot be used in a function that returns a
  // value. Callers therefore check the pointer before they use it.
  std::shared_ptr<AudioEventModel> load_peaks(const std::string& manifest_text = event_manifest(),
                                              const char* onnx = "event_peaks4.onnx") {
    auto manifest = write_model(manifest_text, onnx);
    EXPECT_TRUE(manifest) << manifest.error().display();
    if (!manifest) return nullptr;
    auto model = load(*manifest);
    EXPECT_TRUE(model) << model.error().display();
    return model ? *model : nullptr;
  }

  testing::ModelDirectory directory_;
  // Must have as many entries as the label file written above, or detect() refuses the request.
  const std::vector<std::string> labels_{"a", "b"};
};

TEST_F(AudioEventModelTest, RefusesSessionsOfAnotherShapeAndManifestsItCannotRun) {
  const std::string shape_text = "Model 'events' output shape ";
  const std::string method_text = " does not match expected postprocessing method 'tf_event_peaks'.";
  struct Refusal {
    const char* onnx;
    std::string message;
  };
  const std::vector<Refusal> refusals = {
      {"event_two_inputs.onnx", shape_text + "inputs [spec, extra]" + method_text},
      {"event_sizes_renamed.onnx", shape_text + "missing output 'size_preds'" + method_text},
      {"event_class_int64.onnx",
       shape_text + "class_probs has dtype Tensor { element_type: Int64, dims: [1, 2, 16, 150] }" + method_text},
      {nullptr, "ONNX Runtime error: audio event ONNX file does not exist: \"" +
                    (directory_.root() / "events" / "model.onnx").string() + "\""},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.onnx == nullptr ? "no file" : refusal.onnx);
    // Clears the model left by the previous case; without this the case with no file would find
    // one and load it.
    std::filesystem::remove(directory_.root() / "events" / "model.onnx");
    auto manifest = write_model(event_manifest(), refusal.onnx);
    ASSERT_TRUE(manifest) << manifest.error().display();
    auto model = load(*manifest);
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error().display(), refusal.message);
  }

  auto manifest = write_model(event_manifest(), "event_peaks4.onnx");
  ASSERT_TRUE(manifest) << manifest.error().display();
  // Each refusal changes one field in a copy of a manifest that is otherwise valid, so nothing
  // else can be the cause.
  ModelManifest fp16 = *manifest;
  fp16.precision = Precision::Fp16;
  auto refused_fp16 = load(fp16);
  ASSERT_FALSE(refused_fp16);
  EXPECT_EQ(refused_fp16.error().display(), "Invalid manifest: audio event models support fp32 only");

  ModelManifest softmax = *manifest;
  softmax.postprocess_method = PostprocessMethod{postprocess::Softmax{}};
  auto refused_method = load(softmax);
  ASSERT_FALSE(refused_method);
  EXPECT_EQ(refused_method.error().display(),
            "Model 'events' is not a time-frequency audio event detector (postprocessing: softmax). Use "
            "detect_audio_events() only with audio event models.");
}

TEST_F(AudioEventModelTest, AnalysesWholeClipsOnlyAndDropsTheTail) {
  const auto model = load_peaks();
  ASSERT_TRUE(model);
  const std::vector<AudioEvent> expected = events_of_clips(3);
  // At twice the model's rate every clip is resampled on its own; times stay
  // in seconds of the recording and the rate reported is the model's.
  for (const std::uint32_t rate : {kRate, 2 * kRate}) {
    SCOPED_TRACE(rate);
    // 10.5 s holds three whole clips of 3 s. The last 1.5 s count towards the duration but not
    // towards the 9 s analysed.
    auto result = model->detect(silence_s(10.5, rate), {}, labels_);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->events, expected);
    EXPECT_EQ(result->duration_s, 10.5f);
    EXPECT_EQ(result->analyzed_duration_s, 9.0f);
    EXPECT_EQ(result->sample_rate, kRate);
    EXPECT_EQ(result->clip_duration_s, 3.0f);
    EXPECT_EQ(result->clip_stride_s, 3.0f);
  }

  // A recording shorter than one clip is no error: it succeeds with no events and nothing
  // analysed.
  auto short_result = model->detect(silence_s(2.5), {}, labels_);
  ASSERT_TRUE(short_result) << short_result.error().display();
  EXPECT_TRUE(short_result->events.empty());
  EXPECT_EQ(short_result->analyzed_duration_s, 0.0f);
  EXPECT_EQ(short_result->duration_s, 2.5f);
}

TEST_F(AudioEventModelTest, MaxEventsKeepsTheFirstEventsInClipOrder) {
  const auto model = load_peaks();
  ASSERT_TRUE(model);
  // The fifth place goes to the best event of clip 1. Picking by score over the whole recording
  // would take the 0.9 of all three clips first.
  std::vector<AudioEvent> four_and_one = clip_events(0);
  four_and_one.push_back(clip_events(1).front());
  // A limit of 0 means no events at all, not that there is no limit.
  const std::vector<std::pair<std::uint32_t, std::vector<AudioEvent>>> cases = {{0, {}}, {5, four_and_one}};
  for (const auto& [max_events, expected] : cases) {
    SCOPED_TRACE(max_events);
    AudioEventOverrides overrides;
    overrides.max_events = max_events;
    auto result = model->detect(silence_s(9.0), overrides, labels_);
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->events, expected);
  }
}

// Clips are prepared and run a round at a time; the caller's check is asked
// between rounds.
TEST_F(AudioEventModelTest, ALentCheckIsAskedBetweenRoundsAndStopsTheRequest) {
  const auto model = load_peaks();
  ASSERT_TRUE(model);
  const int clips = static_cast<int>(AudioEventModel::clips_per_round()) + 3;  // two rounds
  {
    // The inner scope ends this check before the second one is installed. Being stopped gives an
    // error in place of the events of the round already run.
    const testing::ScopedStopAtAsk check(1);
    auto stopped = model->detect(silence_s(3.0 * clips), {}, labels_);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), stopped_error());
  }
  const testing::ScopedStopAtAsk check(std::nullopt);
  auto let_go = model->detect(silence_s(3.0 * clips), {}, labels_);
  ASSERT_TRUE(let_go) << let_go.error().display();
  EXPECT_EQ(let_go->events, events_of_clips(clips));
  // Two rounds have one gap between them, so a single ask shows that the check is not consulted
  // before the first round or after the last.
  EXPECT_EQ(check.asks(), 1u);
}

// A round's inputs together stay within the bound of one clip's values.
TEST(AudioEventRounds, ARoundHoldsNoMoreValuesThanOneClipMay) {
  const std::uint64_t per_cores = AudioEventModel::clips_per_round();
  const std::uint64_t bound = size_bounds::kSpectrogramValues;
  // Small clips are limited by the cores, large ones by the values. Two clips of half the bound
  // just fit, if the cores allow two; one value more per clip makes two of them exceed it, so the
  // round drops to one.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {128 * 100, per_cores},
      {bound, 1},
      {bound / 2, std::min<std::uint64_t>(2, per_cores)},
      {bound / 2 + 1, 1},
  };
  for (const auto& [clip_values, clips] : cases) {
    SCOPED_TRACE(clip_values);
    EXPECT_EQ(AudioEventModel::clips_per_round(clip_values), clips);
    // The maximum would let a clip larger than the bound pass as a round of its own, though no
    // case here is that large.
    EXPECT_LE(AudioEventModel::clips_per_round(clip_values) * clip_values, std::max(bound, clip_values));
  }
}

TEST_F(AudioEventModelTest, RequestsOnSeveralThreadsTakeTurnsOnTheSession) {
  const auto model = load_peaks();
  ASSERT_TRUE(model);
  const std::vector<AudioEvent> expected = events_of_clips(2);
  // Filled with an error first, so a request that never ran shows up as "not run". The vector
  // keeps its size while the threads run, and each thread writes to its own element.
  std::vector<Result<AudioEventResult>> results(4, QuorvelEngineError::ort("not run"));
  {
    // The threads are joined when this scope ends, so the results are complete before they are
    // read below.
    std::vector<std::jthread> threads;
    for (auto& result : results) {
      threads.emplace_back([&] { result = model->detect(silence_s(6.0), {}, labels_); });
    }
  }
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error().display();
    EXPECT_EQ(result->events, expected);
  }
}

// Clips are prepared together on every core, a round at a time, then run in
// order. With the heatmap equal to the model input, every event shows one
// PCEN value of its clip: a recording of more clips than a round must give
// each clip exactly the events that clip gives as a recording of its own.
TEST_F(AudioEventModelTest, ClipsPreparedTogetherGiveEachClipItsOwnEvents) {
  const auto model = load_peaks(event_manifest(), "event_heat_from_input.onnx");
  ASSERT_TRUE(model);
  const std::size_t clips = AudioEventModel::clips_per_round() + 3;
  const std::size_t clip_samples = 3 * kRate;
  std::vector<float> samples(clips * clip_samples);
  for (std::size_t index = 0; index < samples.size(); ++index) {
    const std::size_t clip = index / clip_samples;
    const double time = static_cast<double>(index % clip_samples) / kRate;
    // Pitches run from 300 to 300 + 12 × 211 = 2832 Hz, inside the model's band, and repeat every
    // 13 clips. The loudness below also depends on the clip number, so clips 1 and 14, both at 511
    // Hz, still sound different.
    const double pitch = 300.0 + 211.0 * static_cast<double>(clip % 13);
    samples[index] =
        static_cast<float>(0.3 * std::sin(2.0 * M_PI * pitch * time) * (0.5 + 0.5 * std::sin(clip + time)));
  }
  auto whole = model->detect(AudioSamples{samples, kRate}, {}, labels_);
  ASSERT_TRUE(whole) << whole.error().display();

  std::vector<AudioEvent> alone;
  for (std::size_t clip = 0; clip < clips; ++clip) {
    const auto first = samples.begin() + static_cast<std::ptrdiff_t>(clip * clip_samples);
    auto one = model->detect(AudioSamples{std::vector<float>(first, first + clip_samples), kRate}, {}, labels_);
    ASSERT_TRUE(one) << one.error().display();
    // Two empty lists would match and prove nothing, so each clip has to give events.
    ASSERT_FALSE(one->events.empty()) << "clip " << clip;
    for (AudioEvent& event : one->events) {
      // A clip analysed alone starts at 0 s; adding 3 s per clip before it places its times in the
      // whole recording. The end time is neither moved nor compared.
      event.start_time_s += static_cast<float>(3 * clip);
      event.peak_time_s += static_cast<float>(3 * clip);
      alone.push_back(std::move(event));
    }
  }
  // Has to hold before the loop indexes both lists together.
  ASSERT_EQ(whole->events.size(), alone.size());
  for (std::size_t index = 0; index < alone.size(); ++index) {
    SCOPED_TRACE(index);
    const AudioEvent& got = whole->events[index];
    const AudioEvent& expected = alone[index];
    // The same samples must give the same bits whichever clips were prepared beside them, so these
    // fields allow no tolerance.
    EXPECT_EQ(got.confidence, expected.confidence);
    EXPECT_EQ(got.classes, expected.classes);
    EXPECT_EQ(got.low_freq_hz, expected.low_freq_hz);
    EXPECT_EQ(got.high_freq_hz, expected.high_freq_hz);
    EXPECT_EQ(got.peak_freq_hz, expected.peak_freq_hz);
    // Shifted by the clip's start in other roundings; a clip alone also ends at its own end.
    EXPECT_NEAR(got.start_time_s, expected.start_time_s, 1e-4);
    EXPECT_NEAR(got.peak_time_s, expected.peak_time_s, 1e-4);
  }
}

TEST_F(AudioEventModelTest, RequestRefusals) {
  const auto model = load_peaks();
  ASSERT_TRUE(model);
  // The label count is checked before the recording is opened.
  auto miscounted = model->detect(AudioInput{std::filesystem::path(directory_.root() / "missing.wav")}, {},
                                  std::vector<std::string>{"a"});
  ASSERT_FALSE(miscounted);
  EXPECT_EQ(miscounted.error().display(), "Invalid manifest: audio event model 'events' expects 2 labels, found 1");

  // Rewrites the manifest and the model in the same directory; the limit of 4 s is then well below
  // the 10.5 s asked for.
  const auto short_limit = load_peaks(event_manifest("4"));
  ASSERT_TRUE(short_limit);
  auto too_long = short_limit->detect(silence_s(10.5), {}, labels_);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().display(), "Model 'events' rejects 10.500s audio; maximum supported duration is 4.000s");

  // Only the size map is one column short; the heatmap's width is reported.
  const auto short_sizes = load_peaks(event_manifest(), "event_short_sizes.onnx");
  ASSERT_TRUE(short_sizes);
  auto mismatched = short_sizes->detect(silence_s(3.0), {}, labels_);
  ASSERT_FALSE(mismatched);
  EXPECT_EQ(mismatched.error().display(),
            "Model 'events' clip 0 produced 150 time frames; expected fixed model shape 150");
}

}  // namespace
}  // namespace quorvel
