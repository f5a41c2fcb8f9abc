// The mel-spectrogram classifier on the stand-in platform: its GPU log-mel
// pass against the host reference, segment times, both output modes, its
// load refusals and the plan it keeps between requests.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_test_support.h"
#include "engine_test_support.h"
#include "quorvel/audio/mel_spectrogram.h"
#include "quorvel/gpu/audio/mel_uploads.h"
#include "quorvel/gpu/models/audio/audio_model.h"
#include "quorvel/types/manifest/manifest_loader.h"

namespace quorvel {
namespace {

const std::filesystem::path kFixtures = QUORVEL_FIXTURES_DIR;

// 16 kHz, n_fft 512, hop 256, 16 bands; segments of 1600 samples every 800.
std::string mel_model_manifest(const std::string& postprocessing, const std::string& inference_keys = "") {
  return testing::model_table("mel") +
         "[preprocessing]\nmethod = \"mel_spectrogram\"\nsample_rate = 16000\nn_fft = 512\nhop_length = 256\n"
         "n_mels = 16\nfmin = 0\nfmax = 8000\ntop_db = 80\nwindow = \"hann_symmetric\"\nmel_scale = \"slaney\"\n"
         "filter_norm = \"slaney\"\n\n[inference]\n" + inference_keys + "strategy = \"sliding_window\"\nsegment_duration_s = 0.1\n"
         "segment_stride_s = 0.05\n\n[postprocessing]\n" +
         postprocessing;
}

class AudioModelTest : public testing::AudioGpuTest {
 protected:
  Result<std::shared_ptr<AudioModel>> load(const std::string& manifest_text, const char* onnx,
                                           const std::string& labels = "") {
    directory_.write("mel/manifest.toml", manifest_text);
    if (!labels.empty()) directory_.write("mel/labels.txt", labels);
    if (onnx != nullptr) {
      std::filesystem::copy_file(kFixtures / onnx, directory_.root() / "mel" / "model.onnx",
                                 std::filesystem::copy_options::overwrite_existing);
    }
    auto manifest = load_manifest(directory_.root() / "mel" / "manifest.toml");
    if (!manifest) return std::move(manifest).error();
    return AudioModel::load(context_, *manifest, directory_.root() / "mel");
  }

  static AudioInput silence(std::size_t samples) { return AudioSamples{std::vector<float>(samples, 0.0f), 16000}; }

  testing::ModelDirectory directory_;
};

TEST_F(AudioModelTest, SigmoidKeepsSegmentsAtTheThresholdAndClipsTheLastToTheRecording) {
  auto model = load(mel_model_manifest("method = \"sigmoid\"\nconfidence_threshold = 0.5\n"), "audio_segment_max.onnx");
  ASSERT_TRUE(model) << model.error().display();
  // Silence is −100 dB everywhere: every logit is −100.
  const float p = 1.0f / (std::exp(100.0f) + 1.0f);
  auto kept = (*model)->detect_inner(silence(3900), {.threshold = p});
  ASSERT_TRUE(kept) << kept.error().display();
  const std::vector<AudioSegment> expected{
      {0.0f, 0.1f, p, {{0, std::nullopt, p}}},
      {0.05f, 0.15f, p, {{0, std::nullopt, p}}},
      {0.1f, 0.2f, p, {{0, std::nullopt, p}}},
      {0.15f, 3900.0f / 16000.0f, p, {{0, std::nullopt, p}}},
  };
  EXPECT_EQ(kept->segments, expected);
  EXPECT_EQ(kept->duration_s, 3900.0f / 16000.0f);
  EXPECT_EQ(kept->sample_rate, 16000u);
  auto dropped = (*model)->detect_inner(silence(3900), {.threshold = std::nextafter(p, 1.0f)});
  ASSERT_TRUE(dropped) << dropped.error().display();
  EXPECT_TRUE(dropped->segments.empty());
  auto empty = (*model)->detect_inner(silence(0), {});
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_EQ(empty->segments, std::vector<AudioSegment>{});
  EXPECT_EQ(empty->duration_s, 0.0f);
}

TEST_F(AudioModelTest, SoftmaxRanksEveryClassAndChecksTheLogitCount) {
  const std::string softmax = "method = \"softmax\"\n" + std::string(testing::kLabelsTable);
  auto model = load(mel_model_manifest(softmax), "audio_segment_max3.onnx", "a\nb\nc\n");
  ASSERT_TRUE(model) << model.error().display();
  // Logits [−100, 100, 0] per segment.
  auto result = (*model)->detect_inner(silence(1600), {});
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->segments.size(), 1u);
  std::vector<std::uint32_t> order;
  for (const AudioClass& audio_class : result->segments[0].classes) order.push_back(audio_class.class_idx);
  EXPECT_EQ(order, (std::vector<std::uint32_t>{1, 2, 0}));
  EXPECT_EQ(result->segments[0].confidence, result->segments[0].classes[0].probability);
  // A threshold out of range is refused even though softmax does not use it.
  auto refused = (*model)->detect_inner(silence(1600), {.threshold = 1.5f});
  ASSERT_FALSE(refused);

  auto four_labels = load(mel_model_manifest(softmax), "audio_segment_max3.onnx", "a\nb\nc\nd\n");
  ASSERT_TRUE(four_labels) << four_labels.error().display();
  auto miscounted = (*four_labels)->detect_inner(silence(3200), {});
  ASSERT_FALSE(miscounted);
  EXPECT_EQ(miscounted.error().display(),
            "ONNX Runtime error: Audio model returned 9 logits for chunk of 3 x 4 classes; expected exactly 12");
}

TEST_F(AudioModelTest, LoadRefusals) {
  const std::string softmax = "method = \"softmax\"\n";
  auto no_labels = load(mel_model_manifest(softmax), "audio_segment_max3.onnx");
  ASSERT_FALSE(no_labels);
  EXPECT_EQ(no_labels.error().display(),
            "Invalid manifest: mel-input softmax audio classifiers require a labels file so the GPU flavor can "
            "resolve class count at load time");
  const std::string sigmoid = "method = \"sigmoid\"\nconfidence_threshold = 0.5\n";
  std::filesystem::remove(directory_.root() / "mel" / "model.onnx");
  auto missing = load(mel_model_manifest(sigmoid), nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "ONNX Runtime error: audio ONNX file does not exist: \"" +
                                           (directory_.root() / "mel" / "model.onnx").string() + "\"");
}

TEST_F(AudioModelTest, RequestsOfAKnownLengthReuseTheirPlan) {
  auto model = load(mel_model_manifest("method = \"sigmoid\"\nconfidence_threshold = 0.5\n"), "audio_segment_max.onnx");
  ASSERT_TRUE(model) << model.error().display();
  ASSERT_TRUE((*model)->detect_inner(silence(3900), {}));
  {
    const testing::ScopedEnvironment no_plans("QUORVEL_STANDIN_CUFFT_FAIL", "cufftPlan1d");
    EXPECT_TRUE((*model)->detect_inner(silence(3900), {}));
    auto longer = (*model)->detect_inner(silence(8000), {});
    ASSERT_FALSE(longer);
    EXPECT_EQ(longer.error().display(), "ONNX Runtime error: cuFFT plan1d r2c: CUFFT_INTERNAL_ERROR");
  }
  // The failed request left the model usable; the longer length now grows the workspace.
  EXPECT_TRUE((*model)->detect_inner(silence(8000), {}));
}

// The GPU log-mel of several segments, the last running past the recording,
// against the host reference of each segment zero-padded to its length.
// Tolerance: 2e-3 dB (the filterbank product is summed in another order).
using GpuLogMelTest = testing::AudioGpuTest;

TEST_F(GpuLogMelTest, EverySegmentMatchesTheHostReference) {
  const std::shared_ptr<const cuda::CudaStream>& stream = stream_;
  const audio::AudioPreprocessConfig config{.sample_rate = 16000, .n_fft = 512, .hop_length = 256, .n_mels = 16,
                                            .fmin = 0, .fmax = 8000, .top_db = 80, .fill_highfreq = false};
  auto filterbank = audio::upload_mel_filterbank(*stream, config);
  ASSERT_TRUE(filterbank) << filterbank.error().display();
  audio::MelFrontend frontend{.stream = stream,
                              .n_fft = 512,
                              .n_mels = 16,
                              .top_db = 80,
                              .hann = audio::upload_hann_window(*stream, 512).value(),
                              .filterbank = std::move(filterbank->weights),
                              .kernels = kernels::AudioKernels::compile(context_).value(),
                              .gemm = audio::MelGemm::create(stream, 16, 257).value()};
  std::vector<float> samples(3000);
  for (std::size_t index = 0; index < samples.size(); ++index) {
    samples[index] = 0.5f * std::sin(0.002f * static_cast<float>(index * index) / 16.0f) + 0.01f * (index % 7);
  }
  const std::vector<std::uint64_t> offsets{0, 800, 1600};
  constexpr std::uint64_t kSegment = 1600;
  constexpr std::uint64_t kFrames = (kSegment - 512) / 256 + 1;
  const auto sizes = audio::mel_pass_sizes({512, 256, 16, kFrames, samples.size()}, offsets);
  ASSERT_TRUE(sizes) << sizes.error().display();
  audio::AudioWorkspace workspace;
  ASSERT_TRUE(workspace.ensure(*stream, sizes->needs));
  const auto plan = audio::BatchedR2cPlan::create(cuda::Cufft::load().value(), stream, 512, sizes->total_frames);
  ASSERT_TRUE(plan) << plan.error().display();
  const auto samples_d = cuda::clone_htod<float>(*stream, samples, "samples").value();
  const auto starts = audio::build_frame_starts(offsets, kFrames, 256);
  const auto starts_d = cuda::clone_htod<std::int32_t>(*stream, starts, "starts").value();
  ASSERT_TRUE(audio::run_mel_pipeline_into(frontend, *plan, samples_d, starts_d, samples.size(), *sizes, workspace));
  const std::vector<float> gpu = read_back(workspace.mel_row.buffer());

  const auto host_filterbank = audio::MelFilterbank::create(config).value();
  for (std::size_t segment = 0; segment < offsets.size(); ++segment) {
    SCOPED_TRACE(segment);
    std::vector<float> padded(kSegment, 0.0f);
    const std::size_t available = std::min<std::size_t>(kSegment, samples.size() - offsets[segment]);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(offsets[segment]), available, padded.begin());
    auto host = audio::mel_spectrogram(padded, 16000, config, host_filterbank);
    ASSERT_TRUE(host) << host.error().display();
    ASSERT_EQ(host->values.size(), 16 * kFrames);
    for (std::size_t value = 0; value < host->values.size(); ++value) {
      EXPECT_NEAR(gpu[segment * 16 * kFrames + value], host->values[value], 2e-3f) << value;
    }
  }
}

}  // namespace
}  // namespace quorvel
