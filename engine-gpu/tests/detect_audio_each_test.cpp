// detect_audio_model_each and detect_audio_events_each against
// detect_audio_model and detect_audio_events called one recording after the
// other: the same outcomes and the same log events in the same order, for
// every kind of audio model, over a batch of recordings that decode,
// resample, fail to read and fail to decode.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio_manifests.h"
#include "batch_trace.h"
#include "pipeline_test_support.h"
#include "quorvel/gpu/audio_ensemble/detect_audio_model.h"
#include "quorvel/gpu/requests/detect_audio_events.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(QUORVEL_FIXTURES_DIR);

// Holds one engine, one model per kind and one list of recordings, so that the batch call and the
// one-by-one calls see identical input.
class DetectAudioEachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_model(directory_, "mel", "audio_segment_max.onnx",
                  mel_model_manifest("mel", "method = \"sigmoid\"\nconfidence_threshold = 0.0\n"));
    // A window of 0.0005 s at 16 kHz is 8 samples, so the 16-sample recording below makes two
    // windows, with its peaks at position 1 of the first and position 2 of the second.
    install_model(directory_, "raw", "raw_select3.onnx",
                  raw_model_manifest("raw", "", "0.0005", "method = \"softmax\"\n"));
    directory_.write("raw/labels.txt", "a\nb\nc\n");
    install_model(directory_, "events", "event_peaks4.onnx", event_model_manifest("events"));
    directory_.write("events/labels.txt", "frog\nbird\n");
    fs::copy(kFixtures / "audio_ensembles" / "ens_mean", directory_.root() / "ens_mean", fs::copy_options::recursive);
    // The file exists and can be read but holds plain text, so it fails at decoding, unlike the
    // missing one, which fails at reading.
    directory_.write("recordings/not_a_wav.wav", "not a recording");
    engine_ = create_engine(config_for(directory_));
    ASSERT_NE(engine_, nullptr);

    const fs::path tone = kFixtures / "audio_ensembles" / "tone_5s_1000hz.wav";
    // The order matters to the test that ends a batch early: it stops after index 0 and index 2,
    // and the entries right behind those are the two that fail.
    recordings_ = {
        tone,                                                    // 1 kHz, resampled by every model but the ensemble
        directory_.root() / "recordings" / "missing.wav",        // not there
        AudioSamples{std::vector<float>(3 * 8000, 0.0f), 8000},  // three seconds of silence
        directory_.root() / "recordings" / "not_a_wav.wav",      // not a WAV file
        kFixtures / "audio_wav" / "wave_s16_stereo.wav",         // 302 frames of 44.1 kHz stereo
        AudioSamples{{0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0}, 16000},  // two raw-model windows
        tone,
    };
  }

  audio_ensemble::AudioModelHandle load_audio(const std::string& id) {
    auto handle = engine_->get_or_load_audio_model(id);
    // ASSERT macros need a function returning void, so a failed load is only recorded here and
    // value() is called regardless.
    EXPECT_TRUE(handle) << handle.error().display();
    return std::move(handle).value();
  }

  // Records what the batch call reports. The helper supplies the report callback, and `last` is
  // the index of the recording after which that callback ends the batch; without it the batch runs
  // to its end.
  BatchTrace<AudioDetectResult> detect_each_of(const audio_ensemble::AudioModelHandle& handle,
                                               const AudioDetectOverrides& overrides, std::optional<std::size_t> last,
                                               const requests::AheadLimits& limits) {
    return batch_road<AudioDetectResult>(
        [&](const auto& report) {
          audio_ensemble::detect_audio_model_each(handle, recordings_, overrides, report, limits);
        },
        last);
  }
  // The reference for detect_each_of: the single-recording function is called for each entry in
  // turn and stops after the same `last`, giving a trace of the same shape.
  BatchTrace<AudioDetectResult> detect_one_by_one(const audio_ensemble::AudioModelHandle& handle,
                                                  const AudioDetectOverrides& overrides,
                                                  std::optional<std::size_t> last) {
    return one_after_another<AudioDetectResult>(
        [&](const AudioInput& recording) { return audio_ensemble::detect_audio_model(handle, recording, overrides); },
        recordings_, last);
  }
  // The event counterpart of detect_each_of. It takes no overrides because both event paths use
  // the same constant.
  BatchTrace<AudioEventResult> events_each_of(const ModelHandle& handle, std::optional<std::size_t> last,
                                              const requests::AheadLimits& limits) {
    return batch_road<AudioEventResult>(
        [&](const auto& report) {
          detect_audio_events::detect_audio_events_each(handle, recordings_, kEventOverrides, report, limits);
        },
        last);
  }
  BatchTrace<AudioEventResult> events_one_by_one(const ModelHandle& handle, std::optional<std::size_t> last) {
    return one_after_another<AudioEventResult>(
        [&](const AudioInput& recording) {
          return detect_audio_events::detect_audio_events(handle, recording, kEventOverrides);
        },
        recordings_, last);
  }

  // Shared by both event paths, so a difference between their traces cannot come from the
  // settings.
  static constexpr AudioEventOverrides kEventOverrides{
      .detection_threshold = 0.75f, .classification_threshold = std::nullopt, .max_events = 3};

  ModelDirectory directory_;
  // Members are destroyed in reverse order, so the engine goes before the directory that holds its
  // models.
  std::unique_ptr<Engine> engine_;
  std::vector<AudioInput> recordings_;
};

// Both roads met a success and a failure, so that neither is compared vacuously.
template <class Output>
void expect_successes_and_failures(const BatchTrace<Output>& trace) {
  const auto succeeded = [](const Outcome<Output>& outcome) { return outcome.value.has_value(); };
  EXPECT_TRUE(std::ranges::any_of(trace.outcomes, succeeded));
  // At least one success and not all successes means at least one failure. An empty trace does not
  // pass either: any_of is false for it and all_of is true.
  EXPECT_FALSE(std::ranges::all_of(trace.outcomes, succeeded));
}

TEST_F(DetectAudioEachTest, DetectAudioModelEachIsDetectAudioModelOneRecordingAfterTheOther) {
  struct Case {
    std::string model;
    AudioDetectOverrides overrides;
  };
  // The mel classifier with the short segments its fixture model scores; the
  // ensemble takes no schedule overrides.
  const Case cases[] = {
      {"mel", {.threshold = 0.0f, .segment_duration_s = 0.05f, .stride_s = 0.025f}},
      {"raw", {}},
      {"ens_mean", {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.model);
    const audio_ensemble::AudioModelHandle handle = load_audio(test.model);
    // The reference does not depend on the number of helpers, so it is made once per model and
    // compared with each batch run below.
    const BatchTrace<AudioDetectResult> sequential = detect_one_by_one(handle, test.overrides, std::nullopt);
    expect_successes_and_failures(sequential);
    // Each helper count must give the same trace: work done ahead may change the timing, but not
    // the outcomes, the log events or their order.
    for (const requests::AheadLimits& limits : helper_counts(requests::AheadLimits::for_recordings())) {
      SCOPED_TRACE(helpers_text(limits));
      expect_same_batch(detect_each_of(handle, test.overrides, std::nullopt, limits), sequential, recordings_.size());
    }
  }
}

TEST_F(DetectAudioEachTest, DetectAudioEventsEachIsDetectAudioEventsOneRecordingAfterTheOther) {
  const ModelHandle handle = load_handle(*engine_, "events");
  const BatchTrace<AudioEventResult> sequential = events_one_by_one(handle, std::nullopt);
  // Checked on the reference alone; the comparisons below require the batch traces to match it.
  expect_successes_and_failures(sequential);
  for (const requests::AheadLimits& limits : helper_counts(requests::AheadLimits::for_recordings())) {
    SCOPED_TRACE(helpers_text(limits));
    expect_same_batch(events_each_of(handle, std::nullopt, limits), sequential, recordings_.size());
  }
}

TEST_F(DetectAudioEachTest, AReportThatEndsTheBatchLeavesNoTraceOfTheNextRecording) {
  const audio_ensemble::AudioModelHandle mel = load_audio("mel");
  const AudioDetectOverrides overrides{.threshold = 0.0f, .segment_duration_s = 0.05f, .stride_s = 0.025f};
  const ModelHandle events = load_handle(*engine_, "events");
  for (const requests::AheadLimits& limits : helper_counts(requests::AheadLimits::for_recordings())) {
    // Both stops are followed by a recording that fails, the missing file after 0 and the
    // undecodable one after 2. If work done ahead on it leaked into the log or the outcomes, the
    // traces would differ.
    for (const std::size_t last : {std::size_t{0}, std::size_t{2}}) {
      SCOPED_TRACE(std::to_string(last) + ", " + helpers_text(limits));
      // Indices start at zero, so ending after index 2 leaves three outcomes. The reference is run
      // again for each stop because it has to end at the same recording.
      expect_same_batch(detect_each_of(mel, overrides, last, limits), detect_one_by_one(mel, overrides, last),
                        last + 1);
      expect_same_batch(events_each_of(events, last, limits), events_one_by_one(events, last), last + 1);
    }
  }
}

TEST_F(DetectAudioEachTest, EveryRecordingOfTheBatchChecksTheModel) {
  const audio_ensemble::AudioModelHandle raw = load_audio("raw");
  // The handle outlives the engine, and with the engine gone its model can no longer be used.
  engine_.reset();
  const BatchTrace<AudioDetectResult> freed =
      detect_each_of(raw, {}, std::nullopt, requests::AheadLimits::for_recordings());
  // The batch does not end at the first refusal: each of the seven recordings gets its own
  // outcome.
  ASSERT_EQ(freed.outcomes.size(), recordings_.size());
  for (const Outcome<AudioDetectResult>& outcome : freed.outcomes) {
    ASSERT_TRUE(outcome.error.has_value());
    // The missing and the undecodable file give this error too, so the model is checked before a
    // recording's own failure is reported.
    EXPECT_EQ(outcome.error->display(), "Model has been unloaded");
  }
}

}  // namespace
}  // namespace quorvel::testing
