// The raw-waveform classifier on the stand-in platform, with selector-matrix
// probe models whose scores are samples of the window.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio_manifests.h"
#include "audio_test_support.h"
#include "engine_test_support.h"
#include "quorvel/gpu/models/audio/raw_audio_model.h"
#include "quorvel/types/manifest/manifest_loader.h"
#include "stop_at_ask.h"

namespace quorvel {
namespace {

// Runs RawAudioModel over short synthetic recordings and checks windowing, batching, stopping,
// scores and refusals. The fixture writes a manifest, labels and a model into a temporary
// directory, loads them, and the tests then call detect_inner with samples and a label list. Most
// manifests here use windows of 8 samples at 16 kHz, so a stride of 0.0005 s is one whole window.
// A sample set to a non-zero value marks the class its window should report, which ties every
// expected segment to a position in the recording.
const std::filesystem::path kFixtures = QUORVEL_FIXTURES_DIR;

std::string raw_manifest(const std::string& preprocessing_keys, const std::string& stride_s,
                         const std::string& postprocessing) {
  return testing::raw_model_manifest("raw", preprocessing_keys, stride_s, postprocessing);
}

class RawAudioModelTest : public testing::AudioGpuTest {
 protected:
  // Errors from reading the manifest and from loading the model come back through the same Result,
  // so a test can check either by its text.
  Result<std::shared_ptr<RawAudioModel>> load(const std::string& manifest_text, const char* onnx) {
    directory_.write("raw/manifest.toml", manifest_text);
    // Three labels whatever the model. The two-class model below loads with them all the same,
    // since the count is checked in detect_inner against the list passed there.
    directory_.write("raw/labels.txt", "a\nb\nc\n");
    // Overwriting lets one test load a second model into the same directory, as the probe shape
    // test does.
    std::filesystem::copy_file(kFixtures / onnx, directory_.root() / "raw" / "model.onnx",
                               std::filesystem::copy_options::overwrite_existing);
    auto manifest = load_manifest(directory_.root() / "raw" / "manifest.toml");
    if (!manifest) return std::move(manifest).error();
    return RawAudioModel::load(context_, *manifest, directory_.root() / "raw");
  }

  testing::ModelDirectory directory_;
  const std::vector<std::string> labels_{"a", "b", "c"};
};

TEST_F(RawAudioModelTest, SoftmaxScoresEveryWindowAndPadsTheLast) {
  auto model = load(raw_manifest("", "0.00025", "method = \"softmax\"\n"), "raw_select3.onnx");
  ASSERT_TRUE(model) << model.error().display();
  EXPECT_EQ((*model)->class_count(), 3u);
  // Windows at 0, 4, 8 and 12; the last holds samples 12..17 and two zeros.
  std::vector<float> samples(18, 0.0f);
  // The model scores the samples at offsets 0, 1 and 2 of a window as classes 0, 1 and 2. Windows
  // overlap by half, so sample 6 is also in window 0, but at offset 6, where it is not scored.
  samples[1] = 5.0f;   // window 0: class 1
  samples[6] = 5.0f;   // window 4: class 2
  samples[8] = 5.0f;   // window 8: class 0
  samples[14] = 5.0f;  // window 12: class 2
  auto result = (*model)->detect_inner(AudioSamples{samples, 16000}, {}, labels_);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->segments.size(), 4u);
  // Each pair is the top class and the end time. The first window ends at 8 / 16000 = 0.0005 s.
  // The last would end at 20 / 16000, but its end is cut to the recording's: 18 / 16000 = 0.001125
  // s.
  const std::vector<std::pair<std::uint32_t, float>> expected{{1, 0.0005f}, {2, 0.00075f}, {0, 0.001f}, {2, 0.001125f}};
  for (std::size_t index = 0; index < expected.size(); ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(result->segments[index].classes.front().class_idx, expected[index].first);
    EXPECT_EQ(result->segments[index].end_time_s, expected[index].second);
    EXPECT_EQ(result->segments[index].classes.size(), 3u);
  }
  // The label list is checked on each call against the three classes of the model, so a wrong
  // count is an error here and not at load.
  auto miscounted = (*model)->detect_inner(AudioSamples{samples, 16000}, {}, std::vector<std::string>{"a"});
  ASSERT_FALSE(miscounted);
  EXPECT_EQ(miscounted.error().display(),
            "Invalid manifest: labels count (1) does not match classifier output dim (3)");
}

TEST_F(RawAudioModelTest, SeventeenWindowsRunAsSixteenAndOne) {
  auto model = load(raw_manifest("", "0.0005", "method = \"softmax\"\n"), "raw_select3.onnx");
  ASSERT_TRUE(model) << model.error().display();
  std::vector<float> samples(17 * 8, 0.0f);
  // Sample 130 is offset 2 of window 16, the only window of the second run, so class 2 in the last
  // segment shows that this run's scores land in the right place.
  samples[16 * 8 + 2] = 3.0f;
  auto result = (*model)->detect_inner(AudioSamples{samples, 16000}, {}, labels_);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->segments.size(), 17u);
  EXPECT_EQ(result->segments.back().classes.front().class_idx, 2u);
  EXPECT_EQ(result->segments.back().start_time_s, 128.0f / 16000.0f);
}

// The recording's copy asks the lent check before its one block, and every
// run after the first asks it: three runs ask three times in all, and a stop
// at any ask ends the request there.
TEST_F(RawAudioModelTest, ALentCheckIsAskedBetweenRunsAndStopsTheRequest) {
  auto model = load(raw_manifest("", "0.0005", "method = \"softmax\"\n"), "raw_select3.onnx");
  ASSERT_TRUE(model) << model.error().display();
  std::vector<float> samples(33 * 8, 0.0f);  // runs of 16, 16 and 1 windows
  samples[32 * 8 + 2] = 3.0f;
  // Run with no check lent, as the baseline for the final comparison.
  auto unasked = (*model)->detect_inner(AudioSamples{samples, 16000}, {}, labels_);
  ASSERT_TRUE(unasked) << unasked.error().display();
  // Ask 1 comes before the copy, ask 2 before the second run and ask 3 before the third.
  for (const std::size_t stop_at : {1u, 2u, 3u}) {
    SCOPED_TRACE(stop_at);
    const testing::ScopedStopAtAsk check(stop_at);
    auto stopped = (*model)->detect_inner(AudioSamples{samples, 16000}, {}, labels_);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), stopped_error());
    // Equality shows both that the request got as far as this ask and that it asked nothing more
    // after the stop.
    EXPECT_EQ(check.asks(), stop_at);
  }
  // Given no ask to stop at, the check only counts, so the request must finish with the same
  // segments as the baseline.
  const testing::ScopedStopAtAsk check(std::nullopt);
  auto let_go = (*model)->detect_inner(AudioSamples{samples, 16000}, {}, labels_);
  ASSERT_TRUE(let_go) << let_go.error().display();
  EXPECT_EQ(let_go->segments, unasked->segments);
  EXPECT_EQ(check.asks(), 3u);
}

TEST_F(RawAudioModelTest, FeedsTheRecordingsOwnRate) {
  auto model =
      load(raw_manifest("pass_orig_sample_rate = true\n", "0.0005", "method = \"softmax\"\n"), "raw_select2_rate.onnx");
  ASSERT_TRUE(model) << model.error().display();
  // Silence: logits [0, 0, rate / 48000 − 1]; at 48 kHz all three tie.
  auto at_48k = (*model)->detect_inner(AudioSamples{std::vector<float>(24, 0.0f), 48000}, {}, labels_);
  ASSERT_TRUE(at_48k) << at_48k.error().display();
  // 24 samples at 48 kHz last 0.0005 s, the length of one 8-sample window at 16 kHz.
  ASSERT_EQ(at_48k->segments.size(), 1u);
  const auto& classes = at_48k->segments[0].classes;
  // Tied classes keep their index order, so class 2 is still in third place.
  EXPECT_EQ(classes[2].class_idx, 2u);
  EXPECT_EQ(classes[2].probability, classes[0].probability);
  auto at_16k = (*model)->detect_inner(AudioSamples{std::vector<float>(8, 0.0f), 16000}, {}, labels_);
  ASSERT_TRUE(at_16k) << at_16k.error().display();
  // At 16 kHz the third logit is 1/3 − 1, about −0.67, so softmax gives class 2 about 0.20 against
  // 0.40 for each of the others. Feeding the model's own rate for both recordings would make the
  // two results alike.
  EXPECT_LT(at_16k->segments[0].classes[2].probability, at_16k->segments[0].classes[0].probability);
}

TEST_F(RawAudioModelTest, ScoresComeFromTheOutputNamedLabel) {
  auto model = load(raw_manifest("", "0.0005", "method = \"softmax\"\n"), "raw_select3_label_second.onnx");
  ASSERT_TRUE(model) << model.error().display();
  std::vector<float> samples(8, 0.0f);
  samples[1] = 5.0f;  // class 1 of "label"; the first output reads samples 3 and 4
  auto result = (*model)->detect_inner(AudioSamples{samples, 16000}, {}, labels_);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->segments.size(), 1u);
  EXPECT_EQ(result->segments[0].classes.size(), 3u);
  // The first output would have read only silence here and could not have put class 1 in front.
  EXPECT_EQ(result->segments[0].classes.front().class_idx, 1u);
}

TEST_F(RawAudioModelTest, ProbeShapesAndTheWindowCap) {
  auto wrong =
      load(testing::model_table("raw") +
               "[preprocessing]\nmethod = \"raw_audio\"\nsample_rate = 16000\n"
               "window_samples = 50\n\n[inference]\nstrategy = \"sliding_window\"\nsegment_duration_s = 0.003125\n"
               "segment_stride_s = 0.003125\n\n[postprocessing]\nmethod = \"softmax\"\n" +
               testing::kLabelsTable,
           "raw_shape_1x5x10.onnx");
  // The shape is refused at load, before a recording is given. The window of 50 samples, 0.003125
  // s at 16 kHz, equals 5 × 10, yet two dimensions above 1 do not fit either accepted form.
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(),
            "ONNX Runtime error: raw-audio probe output has shape [1, 5, 10]; expected [1, num_classes] or [1, 1, "
            "num_classes]");

  auto model = load(raw_manifest("", "0.0005", "method = \"softmax\"\n"), "raw_select3.onnx");
  ASSERT_TRUE(model) << model.error().display();
  // A one-sample stride over 2^22 + 8 samples asks for 2^22 + 1 windows.
  const AudioInput long_input = AudioSamples{std::vector<float>((std::size_t{1} << 22) + 8, 0.0f), 16000};
  // The request's stride replaces the manifest's 8 samples, and that alone passes the cap: at a
  // stride of 8 the same recording would need only 2^22 / 8 + 1 = 524289 windows.
  auto refused = (*model)->detect_inner(long_input, {.stride_s = 1.0f / 16000.0f}, labels_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Audio preprocessing error: recording of 262.145s is too long for this model's window count: a stride "
            "of 1 samples gives 4194305 windows; at most 4194304 are analysed per recording");
}

TEST_F(RawAudioModelTest, MultiLabelFramesPastTheEndGiveNoSegments) {
  auto model = load(raw_manifest("", "0.0005",
                                 "method = \"multi_label\"\nconfidence_threshold = 0.5\nactivation = \"sigmoid\"\n"
                                 "max_classes = 2\nframes_per_window = 4\n"),
                    "raw_frames4x2.onnx");
  ASSERT_TRUE(model) << model.error().display();
  // Every score is 0, sigmoid 0.5, which passes; window 8 covers samples 8 and 9
  // only, so only its first frame starts inside the recording.
  auto result =
      (*model)->detect_inner(AudioSamples{std::vector<float>(10, 0.0f), 16000}, {}, std::vector<std::string>{"a", "b"});
  ASSERT_TRUE(result) << result.error().display();
  // Four frames split a window of 8 samples into steps of 2. Window 0 gives frames at 0, 2, 4 and
  // 6; window 8 gives only the one at 8, since the next would start at sample 10, exactly where
  // the recording ends.
  ASSERT_EQ(result->segments.size(), 5u);
  EXPECT_EQ(result->segments.back().start_time_s, 8.0f / 16000.0f);
  EXPECT_EQ(result->segments.back().end_time_s, 10.0f / 16000.0f);
}

}  // namespace
}  // namespace quorvel
