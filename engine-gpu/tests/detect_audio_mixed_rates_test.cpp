// A list of short recordings at mixed rates through a 16 kHz mel classifier,
// batch after batch, with as many helpers as the machine gives: the helpers
// resample the next recordings ahead (44.1 and 22.05 kHz by FFT, planning its
// transforms) while the calling thread plans its spectrogram transforms for
// recordings of ever new lengths. Every batch returns every recording, as
// one recording after the other does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "audio_manifests.h"
#include "batch_trace.h"
#include "pipeline_test_support.h"
#include "quorvel/gpu/audio_ensemble/detect_audio_model.h"

namespace quorvel::testing {
namespace {

constexpr int kBatches = 50;
constexpr std::size_t kRecordings = 18;

// Noise of 1 to 3 s, the rates taking turns.
std::vector<AudioInput> mixed_rate_recordings() {
  constexpr std::uint32_t kRates[] = {44100, 22050, 32000, 48000};
  std::mt19937 generator(38);
  std::uniform_real_distribution<double> seconds(1.0, 3.0);
  std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
  std::vector<AudioInput> recordings;
  for (std::size_t index = 0; index < kRecordings; ++index) {
    const std::uint32_t rate = kRates[index % std::size(kRates)];
    std::vector<float> samples(static_cast<std::size_t>(seconds(generator) * rate));
    for (float& value : samples) value = sample(generator);
    recordings.emplace_back(AudioSamples{std::move(samples), rate});
  }
  return recordings;
}

TEST(DetectAudioMixedRates, EveryBatchReturnsEveryRecordingAsOneAfterTheOtherDoes) {
  const ModelDirectory directory;
  install_model(directory, "mel", "audio_segment_max.onnx",
                mel_model_manifest("mel", "method = \"sigmoid\"\nconfidence_threshold = 0.0\n"));
  const std::unique_ptr<Engine> engine = create_engine(config_for(directory));
  ASSERT_NE(engine, nullptr);
  auto handle = engine->get_or_load_audio_model("mel");
  ASSERT_TRUE(handle) << handle.error().display();
  const std::vector<AudioInput> recordings = mixed_rate_recordings();
  const AudioDetectOverrides overrides{.threshold = 0.0f};

  const BatchTrace<AudioDetectResult> sequential = one_after_another<AudioDetectResult>(
      [&](const AudioInput& recording) { return audio_ensemble::detect_audio_model(*handle, recording, overrides); },
      recordings, std::nullopt);
  ASSERT_EQ(sequential.outcomes.size(), kRecordings);
  ASSERT_TRUE(std::ranges::all_of(sequential.outcomes, [](const auto& outcome) { return outcome.value.has_value(); }));

  const requests::AheadLimits machine = requests::AheadLimits::for_recordings();
  for (int batch = 0; batch < kBatches; ++batch) {
    SCOPED_TRACE(::testing::Message() << "batch " << batch << ", " << helpers_text(machine));
    const BatchTrace<AudioDetectResult> each = batch_road<AudioDetectResult>(
        [&](const auto& report) {
          audio_ensemble::detect_audio_model_each(*handle, recordings, overrides, report, machine);
        },
        std::nullopt);
    expect_same_batch(each, sequential, kRecordings);
  }
}

}  // namespace
}  // namespace quorvel::testing
