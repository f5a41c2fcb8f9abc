// The mel-spectrogram classifier on the stand-in platform: its GPU log-mel
// pass against the host reference, segment times, both output modes, its
// load refusals and the plan it keeps between requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "address_space_limit.h"
#include "audio_manifests.h"
#include "audio_test_support.h"
#include "engine_test_support.h"
#include "kernel_test_support.h"
#include "models_test_support.h"
#include "quorvel/audio/mel_spectrogram.h"
#include "quorvel/audio/segment_windows.h"
#include "quorvel/gpu/audio/mel_uploads.h"
#include "quorvel/gpu/models/audio/audio_model.h"
#include "quorvel/types/logging.h"
#include "quorvel/types/manifest/manifest_loader.h"
#include "standin_libraries.h"
#include "stop_at_ask.h"

namespace quorvel {
namespace {

const std::filesystem::path kFixtures = QUORVEL_FIXTURES_DIR;

std::string mel_model_manifest(const std::string& postprocessing, const std::string& inference_keys = "") {
  return testing::mel_model_manifest("mel", postprocessing, inference_keys);
}

class AudioModelTest : public testing::AudioGpuTest {
 protected:
  Result<std::shared_ptr<AudioModel>> load(const std::string& manifest_text, const char* onnx,
                                           const std::string& labels = "",
                                           const audio::ChunkBudget& chunk_budget = audio::kDefaultChunkBudget) {
    directory_.write("mel/manifest.toml", manifest_text);
    if (!labels.empty()) directory_.write("mel/labels.txt", labels);
    if (onnx != nullptr) {
      std::filesystem::copy_file(kFixtures / onnx, directory_.root() / "mel" / "model.onnx",
                                 std::filesystem::copy_options::overwrite_existing);
    }
    auto manifest = load_manifest(directory_.root() / "mel" / "manifest.toml");
    if (!manifest) return std::move(manifest).error();
    return AudioModel::load(context_, *manifest, directory_.root() / "mel", chunk_budget);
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

// A recording whose segments differ: a chirp with a slow ramp on top.
AudioInput chirp(std::size_t samples) {
  std::vector<float> values(samples);
  for (std::size_t index = 0; index < samples; ++index) {
    values[index] = 0.5f * std::sin(0.002f * static_cast<float>(index * index) / 16.0f) +
                    static_cast<float>(index) / static_cast<float>(samples) * 0.1f;
  }
  return AudioSamples{std::move(values), 16000};
}

TEST_F(AudioModelTest, ALongerRecordingGrowsTheWorkspaceAndScoresAsOnAFreshModel) {
  const std::string softmax = "method = \"softmax\"\n" + std::string(testing::kLabelsTable);
  auto grown = load(mel_model_manifest(softmax), "audio_segment_max3.onnx", "a\nb\nc\n");
  ASSERT_TRUE(grown) << grown.error().display();
  auto fresh = load(mel_model_manifest(softmax), "audio_segment_max3.onnx", "a\nb\nc\n");
  ASSERT_TRUE(fresh) << fresh.error().display();
  auto short_first = (*grown)->detect_inner(chirp(1700), {});
  ASSERT_TRUE(short_first) << short_first.error().display();
  ASSERT_EQ(short_first->segments.size(), 2u);

  auto after_growth = (*grown)->detect_inner(chirp(12000), {});
  ASSERT_TRUE(after_growth) << after_growth.error().display();
  auto reference = (*fresh)->detect_inner(chirp(12000), {});
  ASSERT_TRUE(reference) << reference.error().display();
  ASSERT_EQ(after_growth->segments.size(), 14u);
  EXPECT_EQ(after_growth->segments, reference->segments);
  // The segments differ, so a stale or shifted buffer would show.
  EXPECT_NE(after_growth->segments.front().classes, after_growth->segments.back().classes);

  auto short_again = (*grown)->detect_inner(chirp(1700), {});
  ASSERT_TRUE(short_again) << short_again.error().display();
  EXPECT_EQ(short_again->segments, short_first->segments);
}

std::vector<std::string> stage_names(const std::vector<LogEvent>& events) {
  std::vector<std::string> names;
  for (const LogEvent& event : events) {
    if (event.target == "quorvel_engine::models::audio") names.push_back(event.message);
  }
  return names;
}

TEST_F(AudioModelTest, StageEventsAreSentInOrderOnlyWhenInfoIsWanted) {
  auto model = load(mel_model_manifest("method = \"sigmoid\"\nconfidence_threshold = 0.5\n"), "audio_segment_max.onnx");
  ASSERT_TRUE(model) << model.error().display();
  {
    // Neither the runner's stages nor those of the host front-end it uses.
    const ScopedLogCapture warnings_only(LogLevel::Warn);
    ASSERT_TRUE((*model)->detect_inner(silence(3900), {}));
    EXPECT_EQ(warnings_only.events(), std::vector<LogEvent>{});
  }
  const ScopedLogCapture everything;
  ASSERT_TRUE((*model)->detect_inner(silence(3900), {}));
  EXPECT_EQ(stage_names(everything.events()),
            (std::vector<std::string>{"audio.gpu.h2d", "audio.gpu.mel", "audio.gpu.ort.chunk", "audio.gpu.ort",
                                      "audio.gpu.post"}));
}

// The fields of every "audio.gpu.ort.chunk" event: chunk_seq, then chunk_batch.
std::vector<std::pair<std::string, std::string>> model_chunks(const std::vector<LogEvent>& events) {
  std::vector<std::pair<std::string, std::string>> chunks;
  for (const LogEvent& event : events) {
    if (event.message != "audio.gpu.ort.chunk") continue;
    EXPECT_EQ(event.fields.size(), 4u);
    chunks.emplace_back(event.fields.at(2).value, event.fields.at(3).value);
  }
  return chunks;
}

// The segments of `scored` against `expected`: the same times and classes,
// the probabilities within `tolerance`.
void expect_segments_near(const std::vector<AudioSegment>& scored, const std::vector<AudioSegment>& expected,
                          float tolerance) {
  ASSERT_EQ(scored.size(), expected.size());
  for (std::size_t index = 0; index < scored.size(); ++index) {
    SCOPED_TRACE("segment " + std::to_string(index));
    EXPECT_EQ(scored[index].start_time_s, expected[index].start_time_s);
    EXPECT_EQ(scored[index].end_time_s, expected[index].end_time_s);
    EXPECT_NEAR(scored[index].confidence, expected[index].confidence, tolerance);
    ASSERT_EQ(scored[index].classes.size(), expected[index].classes.size());
    for (std::size_t rank = 0; rank < scored[index].classes.size(); ++rank) {
      EXPECT_EQ(scored[index].classes[rank].class_idx, expected[index].classes[rank].class_idx);
      EXPECT_EQ(scored[index].classes[rank].label, expected[index].classes[rank].label);
      EXPECT_NEAR(scored[index].classes[rank].probability, expected[index].classes[rank].probability, tolerance);
    }
  }
}

// On the stand-ins (cuFFT, cuBLAS and ONNX Runtime's CPU provider) each
// segment's spectrogram and scores do not depend on how many segments run
// beside it, so chunks give one pass's segments bit for bit. On a GPU the
// libraries choose kernels by batch shape, so the scores agree within the
// single-precision path's own error.
TEST_F(AudioModelTest, ChunkedRequestsScoreEverySegmentAsOnePassDoes) {
  constexpr std::uint64_t kUnbounded = std::numeric_limits<std::uint64_t>::max();
  const std::string softmax = "method = \"softmax\"\n" + std::string(testing::kLabelsTable);
  auto one_pass = load(mel_model_manifest(softmax), "audio_segment_max3.onnx", "a\nb\nc\n",
                       {.input_bytes = kUnbounded, .workspace_bytes = kUnbounded, .max_segments = kUnbounded});
  ASSERT_TRUE(one_pass) << one_pass.error().display();
  auto chunked = load(mel_model_manifest(softmax), "audio_segment_max3.onnx", "a\nb\nc\n",
                      {.input_bytes = kUnbounded, .workspace_bytes = kUnbounded, .max_segments = 3});
  ASSERT_TRUE(chunked) << chunked.error().display();
  struct Case {
    std::string name;
    AudioDetectOverrides overrides;
    std::vector<std::pair<std::string, std::string>> chunks;  // chunk_seq, chunk_batch
  };
  const std::vector<Case> cases{
      // Segments of 1600 samples every 800 (not whole hops of 256): 14 segments.
      {"frames of their own", {}, {{"0", "3"}, {"1", "3"}, {"2", "3"}, {"3", "3"}, {"4", "2"}}},
      // Every 512 samples, two hops: segments share frames; 22 segments.
      {"shared frames",
       {.stride_s = 0.032f},
       {{"0", "3"}, {"1", "3"}, {"2", "3"}, {"3", "3"}, {"4", "3"}, {"5", "3"}, {"6", "3"}, {"7", "1"}}},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    auto whole = (*one_pass)->detect_inner(chirp(12000), test_case.overrides);
    ASSERT_TRUE(whole) << whole.error().display();
    const ScopedLogCapture events;
    auto in_chunks = (*chunked)->detect_inner(chirp(12000), test_case.overrides);
    ASSERT_TRUE(in_chunks) << in_chunks.error().display();
    EXPECT_EQ(model_chunks(events.events()), test_case.chunks);
    if (testing::fft_and_gemm_from_standin() && testing::loaded_from_standin({"libonnxruntime.so.1"})) {
      EXPECT_EQ(in_chunks->segments, whole->segments);
    } else {
      expect_segments_near(in_chunks->segments, whole->segments, 1e-3f);
    }
    // The last segment runs past the end of the recording, zero-padded and clipped.
    EXPECT_EQ(in_chunks->segments.back().end_time_s, 12000.0f / 16000.0f);
  }
}

// A request holds one chunk's logits, not the recording's: in a child with
// 256 MiB of address space to spare, 3000 segments of 65,536 classes each
// (768 MiB of logits were they all kept) give every segment its best five.
TEST_F(AudioModelTest, ALongRecordingOfManyClassesHoldsOneChunksLogits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string labels;
  for (int index = 0; index < 65536; ++index) labels += "c" + std::to_string(index) + "\n";
  const std::string softmax = "method = \"softmax\"\n" + std::string(testing::kLabelsTable);
  auto model = load(mel_model_manifest(softmax), "audio_segment_max_wide.onnx", labels);
  ASSERT_TRUE(model) << model.error().display();
  constexpr std::size_t kSegments = 3000;
  const std::size_t samples = 1600 + (kSegments - 1) * 800;  // 0.1 s segments every 0.05 s
  EXPECT_EXIT(
      {
        const bool warmed = (*model)->detect_inner(silence(16000), {}).has_value();
        const AudioInput recording = silence(samples);
        testing::limit_address_space(std::size_t{256} << 20);
        const auto result = (*model)->detect_inner(recording, {});
        const bool scored = result && result->segments.size() == kSegments &&
                            std::all_of(result->segments.begin(), result->segments.end(),
                                        [](const AudioSegment& segment) { return segment.classes.size() == 5; });
        std::exit(warmed && scored ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The caller's check is asked as the recording is copied and between
// chunks, never before the first chunk: a request it stops ends there, and
// one it lets go scores as before.
TEST_F(AudioModelTest, ALentCheckIsAskedBetweenChunksAndStopsTheRequest) {
  const std::string softmax = "method = \"softmax\"\n" + std::string(testing::kLabelsTable);
  auto model = load(mel_model_manifest(softmax), "audio_segment_max3.onnx", "a\nb\nc\n",
                    {.input_bytes = std::numeric_limits<std::uint64_t>::max(),
                     .workspace_bytes = std::numeric_limits<std::uint64_t>::max(),
                     .max_segments = 3});
  ASSERT_TRUE(model) << model.error().display();
  auto unasked = (*model)->detect_inner(chirp(12000), {});  // 14 segments in five chunks
  ASSERT_TRUE(unasked) << unasked.error().display();
  struct Case {
    std::optional<std::size_t> stop_at;
    std::size_t chunks_run;
    std::size_t asks;
  };
  // The recording's copy asks once, before its one block; then each chunk
  // after the first.
  for (const Case& test_case : {Case{1, 0, 1}, Case{2, 1, 2}, Case{5, 4, 5}, Case{std::nullopt, 5, 5}}) {
    SCOPED_TRACE(test_case.chunks_run);
    const ScopedLogCapture events;
    const testing::ScopedStopAtAsk check(test_case.stop_at);
    auto result = (*model)->detect_inner(chirp(12000), {});
    EXPECT_EQ(check.asks(), test_case.asks);
    EXPECT_EQ(model_chunks(events.events()).size(), test_case.chunks_run);
    if (test_case.stop_at) {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), stopped_error());
    } else {
      ASSERT_TRUE(result) << result.error().display();
      EXPECT_EQ(result->segments, unasked->segments);
    }
  }
}

// The GPU log-mel pass over segments of one recording, the last running past
// its end, as one chunk of the classifier: values segment-major, then
// band-major.
class GpuLogMelTest : public testing::AudioGpuTest {
 protected:
  std::vector<float> gpu_log_mel(const audio::AudioPreprocessConfig& config, const std::vector<float>& samples,
                                 const std::vector<std::uint64_t>& offsets, std::uint64_t segment_samples,
                                 std::optional<std::uint64_t> shared_frame_step = std::nullopt) {
    const std::uint64_t n_bins = config.n_fft / 2 + 1;
    auto filterbank = audio::upload_mel_filterbank(*stream_, config);
    EXPECT_TRUE(filterbank) << filterbank.error().display();
    audio::MelFrontend frontend{.stream = stream_,
                                .n_fft = config.n_fft,
                                .n_mels = config.n_mels,
                                .top_db = config.top_db,
                                .hann = audio::upload_hann_window(*stream_, config.n_fft).value(),
                                .filterbank = std::move(filterbank->weights),
                                .kernels = kernels::AudioKernels::compile(context_).value(),
                                .gemm = audio::MelGemm::create(stream_, config.n_mels, n_bins).value()};
    const std::uint64_t frames = (segment_samples - config.n_fft) / config.hop_length + 1;
    const audio::MelPassShape shape{config.n_fft, config.hop_length, config.n_mels,
                                    frames,       samples.size(),    shared_frame_step};
    const auto chunks = audio::plan_mel_chunks(shape, offsets, offsets.size());
    EXPECT_TRUE(chunks) << chunks.error().display();
    const audio::MelChunk& chunk = chunks->front();
    audio::AudioWorkspace workspace;
    EXPECT_TRUE(workspace.ensure(*stream_, chunk.sizes.needs));
    const auto plan =
        audio::BatchedR2cPlan::create(cuda::Cufft::load().value(), stream_, config.n_fft, chunk.sizes.total_frames);
    EXPECT_TRUE(plan) << plan.error().display();
    const auto samples_d =
        cuda::clone_htod<float>(*stream_, std::span(samples).subspan(chunk.first_sample, chunk.sample_count), "samples")
            .value();
    const auto starts = audio::chunk_frame_starts(chunk, config.hop_length);
    const auto starts_d = cuda::clone_htod<std::int32_t>(*stream_, starts, "starts").value();
    EXPECT_TRUE(
        audio::run_mel_pipeline_into(frontend, *plan, samples_d, starts_d, chunk.sample_count, chunk.sizes, workspace));
    return read_back(workspace.mel_row.buffer());
  }
};

std::vector<std::uint32_t> bits_of(const std::vector<float>& values) {
  std::vector<std::uint32_t> bits;
  for (const float value : values) bits.push_back(std::bit_cast<std::uint32_t>(value));
  return bits;
}

// Segments a whole number of hops apart share frames: each distinct frame is
// transformed once, and every segment still gets the spectrogram its own
// frames give, floored at its own maximum. Bit for bit on the stand-ins,
// whose FFT and filterbank product compute column by column whatever the
// batch; on a GPU, where cuFFT and cuBLAS choose kernels by batch shape,
// within 2e-3 dB, the single-precision path's own error.
TEST_F(GpuLogMelTest, SharedFramesGiveEverySegmentItsOwnSpectrogram) {
  const audio::AudioPreprocessConfig config{.sample_rate = 16000,
                                            .n_fft = 512,
                                            .hop_length = 160,
                                            .n_mels = 32,
                                            .fmin = 0,
                                            .fmax = 8000,
                                            .top_db = 60,
                                            .fill_highfreq = false};
  // A chirp growing louder, over quiet noise: every segment has its own
  // maximum, and quiet bands reach its floor.
  std::vector<float> samples(20100);
  for (std::size_t index = 0; index < samples.size(); ++index) {
    const float time = static_cast<float>(index);
    samples[index] = time / 20100.0f * std::sin(0.00005f * time * time) + 1e-4f * static_cast<float>(index % 13);
  }
  // Segments of 3200 samples (17 frames) every 480 (three hops), the last
  // running past the end.
  constexpr std::uint64_t kSegment = 3200;
  constexpr std::uint64_t kFrames = 17;
  const std::vector<std::uint64_t> offsets = audio::compute_segment_offsets(samples.size(), kSegment, 480);
  ASSERT_EQ(offsets.size(), 37u);
  const std::vector<float> own_frames = gpu_log_mel(config, samples, offsets, kSegment);
  const std::vector<float> shared = gpu_log_mel(config, samples, offsets, kSegment, 3);
  ASSERT_EQ(own_frames.size(), offsets.size() * 32 * kFrames);
  ASSERT_EQ(shared.size(), own_frames.size());
  if (testing::fft_and_gemm_from_standin()) {
    const std::vector<std::uint32_t> shared_bits = bits_of(shared);
    const std::vector<std::uint32_t> own_bits = bits_of(own_frames);
    const auto differing = std::mismatch(shared_bits.begin(), shared_bits.end(), own_bits.begin()).first;
    EXPECT_EQ(differing, shared_bits.end()) << "first difference at value " << differing - shared_bits.begin();
  } else {
    for (std::size_t index = 0; index < shared.size(); ++index) {
      ASSERT_NEAR(shared[index], own_frames[index], 2e-3f) << "value " << index;
    }
  }

  const auto segment_floor = [&](std::size_t segment) {
    const auto slab = own_frames.begin() + static_cast<std::ptrdiff_t>(segment * 32 * kFrames);
    return *std::min_element(slab, slab + 32 * kFrames);
  };
  EXPECT_NE(segment_floor(0), segment_floor(offsets.size() - 1));
}

// Against the host reference of each segment zero-padded to its length.
// Tolerance: 2e-3 dB (the filterbank product is summed in another order).
TEST_F(GpuLogMelTest, EverySegmentMatchesTheHostReference) {
  const audio::AudioPreprocessConfig config{.sample_rate = 16000,
                                            .n_fft = 512,
                                            .hop_length = 256,
                                            .n_mels = 16,
                                            .fmin = 0,
                                            .fmax = 8000,
                                            .top_db = 80,
                                            .fill_highfreq = false};
  std::vector<float> samples(3000);
  for (std::size_t index = 0; index < samples.size(); ++index) {
    samples[index] = 0.5f * std::sin(0.002f * static_cast<float>(index * index) / 16.0f) + 0.01f * (index % 7);
  }
  const std::vector<std::uint64_t> offsets{0, 800, 1600};
  constexpr std::uint64_t kSegment = 1600;
  constexpr std::uint64_t kFrames = (kSegment - 512) / 256 + 1;
  const std::vector<float> gpu = gpu_log_mel(config, samples, offsets, kSegment);
  ASSERT_EQ(gpu.size(), offsets.size() * 16 * kFrames);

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

// A raw little-endian 32-bit float fixture (the engine runs on x86-64 only).
std::vector<float> read_f32_fixture(const std::string& relative_path) {
  const std::vector<std::uint8_t> bytes = testing::read_fixture(relative_path);
  std::vector<float> values(bytes.size() / sizeof(float));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
  return values;
}

// Against numpy's double-precision rfft, filterbank product and dB of each
// segment (tests/fixtures/gen_audio_mel_oracles.py), the last segment
// zero-padded past the noisy chirp's end and every segment floored below its
// own maximum. Tolerance: 2e-3 dB, the single-precision path's own error.
TEST_F(GpuLogMelTest, EverySegmentAgreesWithTheDoublePrecisionOracle) {
  std::ifstream settings_file(testing::fixtures_dir() / "audio_mel" / "spectrogram.txt");
  audio::AudioPreprocessConfig config{};
  settings_file >> config.sample_rate >> config.n_fft >> config.hop_length >> config.n_mels >> config.fmin >>
      config.fmax >> config.top_db;
  std::ifstream segments_file(testing::fixtures_dir() / "audio_mel" / "segments.txt");
  std::uint64_t segment_samples = 0;
  segments_file >> segment_samples;
  std::vector<std::uint64_t> offsets;
  for (std::uint64_t offset = 0; segments_file >> offset;) offsets.push_back(offset);
  ASSERT_EQ(offsets.size(), 5u);
  const std::vector<float> samples = read_f32_fixture("audio_mel/spectrogram.input.f32");
  ASSERT_LT(offsets.back(), samples.size());
  ASSERT_GT(offsets.back() + segment_samples, samples.size());

  const std::vector<float> gpu = gpu_log_mel(config, samples, offsets, segment_samples);
  const std::vector<float> expected = read_f32_fixture("audio_mel/segments.expected.f32");
  ASSERT_EQ(gpu.size(), expected.size());
  for (std::size_t index = 0; index < expected.size(); ++index) {
    ASSERT_NEAR(gpu[index], expected[index], 2e-3f) << "value " << index;
  }
}

}  // namespace
}  // namespace quorvel
