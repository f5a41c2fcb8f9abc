/*
 * Checks a PCEN front end that turns a fixed-length audio clip into model input. The tests start
 * from oracle_settings() and change just what they probe. create() validates the settings and
 * fixes the frequency band and frame count, prepare_source_clip() brings a source clip to the
 * model's rate and length, and preprocess_clip() turns that into 64 × 51 values. prepare_audio()
 * is tested apart, as the gate that refuses recordings above the duration limit. Reference values
 * come from oracle files, and refusals are compared by their full error text.
 */
#include "quorvel/audio/pcen/pcen_frontend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "audio_oracle_files.h"
#include "audio_test_support.h"
#include "scratch_dir.h"
#include "wav_builder.h"

namespace quorvel::audio {
namespace {

// The settings of the PCEN oracle in gen_audio_frontend_oracles.py.
PcenSpectrogramConfig oracle_settings() {
  // These values depend on one another: 8000 samples with hop 160 give 1 + 8000 / 160 = 51 frames,
  // and a resize factor of 1 leaves that at 51, the value of model_time_frames. A new hop, clip
  // length or factor usually needs a new frame count too, or create() refuses the settings.
  PcenSpectrogramConfig config;
  config.sample_rate = 16000;
  config.n_fft = 512;
  config.hop_length = 160;
  config.fmin = 500.0f;
  config.fmax = 8000.0f;
  config.spec_height = 64;
  config.resize_factor = 1.0f;
  config.model_time_frames = 51;
  config.pcen_smoothing_constant = 0.025;
  config.pcen_gain = 0.98;
  config.pcen_bias = 2.0;
  config.pcen_power = 0.5;
  config.pcen_eps = 1e-6;
  config.pcen_input_scale = 2147483648.0;
  config.max_input_duration_s = 1.0f;
  return config;
}
constexpr std::uint64_t kOracleClip = 8000;

PcenFrontend oracle_frontend() {
  auto frontend = PcenFrontend::create(oracle_settings(), kOracleClip);
  if (!frontend) ADD_FAILURE() << frontend.error().display();
  return std::move(frontend).value();
}

TEST(PcenFrontend, ConstructionKeepsTheBandAndChecksTheFrameCount) {
  PcenSpectrogramConfig config = oracle_settings();
  // 1000 Hz is 0.125 of the 8000 Hz Nyquist frequency. The 48000 samples with hop 480 give 1 + 100
  // = 101 frames, and frames() reports that count as it is before the resize by 0.5.
  config.fmin = 1000.0f;
  config.hop_length = 480;
  config.resize_factor = 0.5f;
  config.model_time_frames = 50;  // trunc(101 × 0.5)
  const auto frontend = PcenFrontend::create(config, 48000);
  ASSERT_TRUE(frontend) << frontend.error().display();
  EXPECT_EQ(frontend->lo(), 32u);   // floor(0.125 × 257)
  EXPECT_EQ(frontend->hi(), 257u);  // the Nyquist bin is kept
  EXPECT_EQ(frontend->frames(), 101u);
}

TEST(PcenFrontend, ConstructionRefusals) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*spoil)(PcenSpectrogramConfig&);
    std::uint64_t clip_samples;
    std::string expected;
  };
  const auto keep = [](PcenSpectrogramConfig&) {};
  // The crop bounds in the messages are floor(f / 8000 × 257): 500 Hz gives 16, 8100 Hz gives 260
  // and 400 Hz gives 12. An upper bound of 257 is accepted in the test above, 260 is not. 31 Hz
  // comes to about 0.996, so it falls to bin 0 and is refused like 0 Hz.
  const std::vector<Case> cases = {
      {"short clip", keep, 400, "PCEN clip has 400 samples, fewer than n_fft 512"},
      {"fmin 0", [](PcenSpectrogramConfig& config) { config.fmin = 0.0f; }, kOracleClip,
       "frequency 0 Hz does not map to a valid positive STFT bin"},
      {"fmin below bin 1", [](PcenSpectrogramConfig& config) { config.fmin = 31.0f; }, kOracleClip,
       "frequency 31 Hz does not map to a valid positive STFT bin"},
      {"fmax past Nyquist", [](PcenSpectrogramConfig& config) { config.fmax = 8100.0f; }, kOracleClip,
       "invalid PCEN frequency crop [16,260) for n_fft 512"},
      {"fmax below fmin", [](PcenSpectrogramConfig& config) { config.fmax = 400.0f; }, kOracleClip,
       "invalid PCEN frequency crop [16,12) for n_fft 512"},
      {"hop 0", [](PcenSpectrogramConfig& config) { config.hop_length = 0; }, kOracleClip,
       "PCEN hop_length must be at least 1"},
      {"frame count", [](PcenSpectrogramConfig& config) { config.model_time_frames = 52; }, kOracleClip,
       "PCEN fixed clip produces 51 model frames, expected 52"},
  };
  for (const Case& test_case : cases) {
    PcenSpectrogramConfig config = oracle_settings();
    test_case.spoil(config);
    const auto frontend = PcenFrontend::create(config, test_case.clip_samples);
    // ASSERT rather than EXPECT, since error() is read next and has a meaning only after a
    // refusal.
    ASSERT_FALSE(frontend) << test_case.name;
    EXPECT_EQ(frontend.error().display(), "Audio preprocessing error: " + test_case.expected) << test_case.name;
  }
}

TEST(PcenFrontend, WindowIsThePeriodicHann) {
  const PcenFrontend frontend = oracle_frontend();
  const std::vector<float> expected = testing::read_audio_oracle("hann_512");
  ASSERT_EQ(frontend.window().size(), expected.size());
  for (std::size_t index = 0; index < expected.size(); ++index) {
    // The tolerance is under two steps of single precision at 1.0, the window's peak. It admits
    // rounding, but not the symmetric Hann window, which differs by far more.
    EXPECT_NEAR(frontend.window()[index], expected[index], 2e-7) << index;
  }
}

TEST(PcenFrontend, PreprocessedClipMatchesTheFloat64Reference) {
  const PcenFrontend frontend = oracle_frontend();
  const std::vector<float> clip = testing::read_audio_oracle("pcen_clip_input");
  const std::vector<float> expected = testing::read_audio_oracle("pcen_clip_output");
  const auto input = frontend.preprocess_clip(clip);
  ASSERT_TRUE(input) << input.error().display();
  ASSERT_EQ(input->size(), expected.size());
  ASSERT_EQ(expected.size(), 64u * 51u);
  for (std::size_t index = 0; index < expected.size(); ++index) {
    // The tolerance is absolute up to a magnitude of 1 and relative above it: an expected value of
    // 20 may be off by 2e-4.
    ASSERT_NEAR((*input)[index], expected[index], 1e-5 * std::max(1.0f, std::fabs(expected[index]))) << index;
  }

  // Silence has to come out as exact zeros. With zero energy the PCEN formula reduces to
  // bias^power minus itself, so no rounding residue is accepted.
  const auto silent = frontend.preprocess_clip(std::vector<float>(kOracleClip, 0.0f));
  ASSERT_TRUE(silent) << silent.error().display();
  EXPECT_EQ(*silent, std::vector<float>(64 * 51, 0.0f));
}

TEST(PcenFrontend, ClipsAreSlicedOrResampledToExactlyTheClipLength) {
  const PcenFrontend frontend = oracle_frontend();
  std::vector<float> source(kOracleClip);
  for (std::size_t index = 0; index < source.size(); ++index) source[index] = static_cast<float>(index % 17) / 17.0f;
  // At an equal rate the clip passes through unfiltered, hence the exact comparison.
  const auto copied = frontend.prepare_source_clip(source, 16000, 0);
  ASSERT_TRUE(copied) << copied.error().display();
  EXPECT_EQ(*copied, source);

  // 44.1 kHz: clip 1 covers [22050, 44100) and resamples to exactly 8000 samples.
  const auto range = frontend.source_clip_range(1, 44100);
  ASSERT_TRUE(range);
  EXPECT_EQ(*range, (std::pair<std::uint64_t, std::uint64_t>{22050, 44100}));
  // The caller passes only the samples of the clip's range, 44100 - 22050 = 22050 of them, and not
  // the whole recording.
  const auto resampled = frontend.prepare_source_clip(std::vector<float>(22050, 0.5f), 44100, 1);
  ASSERT_TRUE(resampled) << resampled.error().display();
  EXPECT_EQ(resampled->size(), kOracleClip);
  EXPECT_NEAR((*resampled)[4000], 0.5f, 1e-4f);  // unit gain within the f32 taps' rounding

  // One sample short of the range is an error; a source clip is not padded to fit.
  const auto wrong = frontend.prepare_source_clip(std::vector<float>(22049, 0.5f), 44100, 1);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().display(),
            "Audio preprocessing error: PCEN source clip requires exactly 22050 samples at 44100 Hz for clip 1 "
            "(22050..44100), got 22049");
  const auto short_clip = frontend.preprocess_clip(std::vector<float>(10, 0.0f));
  ASSERT_FALSE(short_clip);
  EXPECT_EQ(short_clip.error().display(),
            "Audio preprocessing error: PCEN frontend requires exactly 8000 samples, got 10");
}

TEST(PcenFrontend, ResampledClipsArePaddedOrCutToTheClipLength) {
  // Clips of 3 samples at 2 Hz from a 1 Hz source: boundaries 0, 2, 3, 4, so
  // clip 0 resamples to 4 samples and clip 1 to 2.
  PcenSpectrogramConfig config = oracle_settings();
  // With n_fft 2 there are 2 bins up to a Nyquist frequency of 1 Hz, so 0.5 Hz maps to bin 1, the
  // lowest that create() accepts. Three samples with hop 1 make 1 + 3 = 4 frames, which
  // model_time_frames has to match.
  config.sample_rate = 2;
  config.n_fft = 2;
  config.hop_length = 1;
  config.fmin = 0.5f;
  config.fmax = 1.0f;
  config.model_time_frames = 4;
  const auto frontend = PcenFrontend::create(config, 3);
  ASSERT_TRUE(frontend) << frontend.error().display();

  const std::vector<float> first_source = {1.0f, -1.0f};
  const auto longer = frontend->prepare_source_clip(first_source, 1, 0);
  ASSERT_TRUE(longer) << longer.error().display();
  // The expected values come from the resampler itself, so this test covers only the fitting to 3
  // samples: four are cut to the first three, and two get a trailing zero.
  const auto resampled = scipy_resample_poly(first_source, 1, 2);
  ASSERT_TRUE(resampled);
  ASSERT_EQ(resampled->size(), 4u);
  EXPECT_EQ(*longer, std::vector<float>(resampled->begin(), resampled->begin() + 3));

  const std::vector<float> second_source = {0.5f};
  const auto shorter = frontend->prepare_source_clip(second_source, 1, 1);
  ASSERT_TRUE(shorter) << shorter.error().display();
  const auto second_resampled = scipy_resample_poly(second_source, 1, 2);
  ASSERT_TRUE(second_resampled);
  EXPECT_EQ(*shorter, (std::vector<float>{(*second_resampled)[0], (*second_resampled)[1], 0.0f}));
}

TEST(PcenFrontend, ThreadsSharingOneFrontEndGetTheSameInputs) {
  const PcenFrontend frontend = oracle_frontend();
  // 22050 samples are exactly clip 0 at 44.1 kHz, so each run goes through resampling as well as
  // preprocessing.
  std::vector<float> source(22050);
  for (std::size_t index = 0; index < source.size(); ++index) {
    source[index] = std::sin(static_cast<float>(index) * 0.05f) * 0.25f;
  }
  const auto prepare = [&]() -> Result<std::vector<float>> {
    QUORVEL_TRY(const std::vector<float> clip, frontend.prepare_source_clip(source, 44100, 0));
    return frontend.preprocess_clip(clip);
  };
  const auto expected = prepare();
  ASSERT_TRUE(expected) << expected.error().display();
  // Sized before the threads start and not resized afterwards: each thread writes to its own
  // element through a reference, without a lock.
  std::vector<std::vector<float>> results(4);
  {
    // The jthreads join in their destructors at the end of this inner scope. The results are read
    // only after that; without the scope the comparison would race with the writers.
    std::vector<std::jthread> threads;
    for (std::vector<float>& result : results) {
      threads.emplace_back([&] {
        for (int repeat = 0; repeat < 3; ++repeat) {
          auto input = prepare();
          // A failed run stores nothing. If none of the three succeeds, the vector stays empty and
          // the final comparison reports it.
          if (input) result = std::move(input).value();
        }
      });
    }
  }
  for (const std::vector<float>& result : results) EXPECT_EQ(result, *expected);
}

TEST(PcenFrontend, PreparedAudioIsRefusedAboveTheDurationLimit) {
  const PcenFrontend frontend = oracle_frontend();
  // 22050 samples at 22050 Hz last exactly 1 s, so the limit itself is accepted. The samples stay
  // at their source rate: sample_rate names the model's rate while the count is still 22050.
  const auto at_limit = frontend.prepare_audio(AudioSamples{std::vector<float>(22050, 0.0f), 22050}, "owl");
  ASSERT_TRUE(at_limit) << at_limit.error().display();
  EXPECT_EQ(at_limit->sample_rate, 16000u);
  EXPECT_EQ(at_limit->source_sample_rate, 22050u);
  EXPECT_EQ(at_limit->duration_s, 1.0f);
  EXPECT_EQ(at_limit->samples.size(), 22050u);

  const auto too_long = frontend.prepare_audio(AudioSamples{std::vector<float>(1001, 0.0f), 1000}, "owl");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().display(), "Model 'owl' rejects 1.001s audio; maximum supported duration is 1.000s");
}

// A file declaring an hour is refused from its header, without reading its
// samples; a file that does not hold what it declares fails on decoding first.
TEST(PcenFrontend, ADeclaredHourIsRefusedBeforeItsSamplesAreRead) {
  const PcenFrontend frontend = oracle_frontend();
  const testing::ScratchDir scratch;
  // With 2 bytes per sample an hour at 48 kHz takes 345,600,000 bytes, which still fits in 32
  // bits.
  constexpr std::uint32_t kDataBytes = 48000u * 3600u * 2u;
  const std::filesystem::path hour =
      scratch.write("hour.wav", testing::wav_file({.sample_rate = 48000, .declared_data_bytes = kDataBytes}, ""));
  // Growing the file makes its size agree with its header without writing the samples out.
  // Otherwise the decoding error checked further down would come before the duration refusal.
  std::filesystem::resize_file(hour, std::filesystem::file_size(hour) + kDataBytes);
  // The counter keeps running, so only the difference across the call counts. The bound of 1 MiB
  // leaves room for reading a header, not for 345.6 MB of samples.
  const std::uint64_t before = testing::bytes_read_so_far();
  const auto refused = frontend.prepare_audio(hour, "owl");
  EXPECT_LT(testing::bytes_read_so_far() - before, std::uint64_t{1} << 20);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Model 'owl' rejects 3600.000s audio; maximum supported duration is 1.000s");

  const std::filesystem::path truncated = scratch.write(
      "truncated.wav", testing::wav_file({.sample_rate = 48000, .declared_data_bytes = kDataBytes}, "\1\1"));
  const auto unread = frontend.prepare_audio(truncated, "owl");
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error().display(), "Failed to decode audio: WAV data read: unexpected end of file");
}

}  // namespace
}  // namespace quorvel::audio
