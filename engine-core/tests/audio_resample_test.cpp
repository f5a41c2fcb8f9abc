/*
 * Covers the sample-rate conversion paths and the loading code that chooses between them.
 * Whole-number ratios go through block means or linear steps, other ratios of mono audio through
 * an FFT resampler, and separate channels through a cache of sinc resamplers. The FFT and sinc
 * resamplers leave their delay in the output, so their tests compare it with a shifted sine after
 * the start-up stretch. The loading tests check the chosen path, empty input, early refusals and
 * the logged stages.
 */
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_test_support.h"
#include "converted_channels.h"
#include "quorvel/audio/channel_conversion.h"
#include "quorvel/audio/fft_resampler.h"
#include "quorvel/audio/integer_ratio_resample.h"
#include "quorvel/audio/load_audio.h"
#include "quorvel/audio/sinc_resampler.h"
#include "quorvel/types/logging.h"
#include "whole_channel_sinc.h"

namespace quorvel::audio {
namespace {

using testing::failure_text;

std::vector<float> sine(std::size_t count, double frequency, std::uint32_t rate) {
  std::vector<float> samples(count);
  for (std::size_t index = 0; index < count; ++index) {
    // The amplitude of 0.5 has to match the one in largest_error(), which rebuilds the same sine.
    samples[index] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * frequency * index / rate));
  }
  return samples;
}

// Largest difference between `output` and the sine it should carry, over the
// output samples from `first` on, with the output lagging by `lag` seconds.
double largest_error(const std::vector<float>& output, std::size_t first, double frequency, std::uint32_t rate,
                     double lag) {
  double largest = 0.0;
  for (std::size_t index = first; index < output.size(); ++index) {
    // Output sample i carries the input as it was `lag` seconds earlier, so the sine is evaluated
    // at i / rate - lag.
    const double time = static_cast<double>(index) / rate - lag;
    largest = std::max(largest, std::abs(output[index] - 0.5 * std::sin(2.0 * std::numbers::pi * frequency * time)));
  }
  return largest;
}

TEST(IntegerRatioResample, BlockMeansAndLinearSteps) {
  // 48000 Hz to 16000 Hz: blocks of 3, the last holding the tenth sample alone.
  const std::vector<float> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // The last block is averaged over the samples it has: 10 / 1, not 10 / 3.
  EXPECT_EQ(*block_mean(ten, 3), (std::vector<float>{2.0f, 5.0f, 8.0f, 10.0f}));
  EXPECT_EQ(*block_mean({}, 3), std::vector<float>{});

  // t * b + (1 - t) * a with t in single precision, then the last sample k times.
  EXPECT_EQ(*linear_interpolate(std::vector<float>{0.0f, 1.0f}, 2), (std::vector<float>{0.0f, 0.5f, 1.0f, 1.0f}));
  // The expected values repeat the float operations one by one, because the comparison is exact
  // and a rearranged formula could round differently. Two samples at factor 3 give 6 values: three
  // steps, then 0.9 three times.
  const float third = 1.0f / 3.0f;
  EXPECT_EQ(*linear_interpolate(std::vector<float>{0.3f, 0.9f}, 3),
            (std::vector<float>{0.0f * 0.9f + 1.0f * 0.3f, third * 0.9f + (1.0f - third) * 0.3f,
                                (2.0f / 3.0f) * 0.9f + (1.0f - 2.0f / 3.0f) * 0.3f, 0.9f, 0.9f, 0.9f}));
  // One sample leaves no interval to interpolate, so only the final repetition remains.
  EXPECT_EQ(*linear_interpolate(std::vector<float>{0.25f}, 4), (std::vector<float>(4, 0.25f)));
  EXPECT_EQ(*linear_interpolate(std::vector<float>{}, 4), std::vector<float>{});
}

TEST(FftResampler, ChunkSizesFollowTheRates) {
  struct Case {
    std::uint32_t from, to;
    std::size_t input_frames, output_frames;
  };
  // 44100:48000 reduces to 147:160. The first multiple of 160 to reach the requested 1024 is 7 ×
  // 160 = 1120, so the input is 7 × 147 = 1029. The other two cases follow with factors 4 and 3.
  // The request therefore bounds the output chunk and not the input, which is only 240 frames at
  // 8000 Hz.
  for (const Case& c :
       std::vector<Case>{{44100, 48000, 1029, 1120}, {22050, 16000, 1764, 1280}, {8000, 44100, 240, 1323}}) {
    const auto resampler = FftResampler::create(c.from, c.to, 1024);
    ASSERT_TRUE(resampler) << failure_text(resampler);
    EXPECT_EQ(resampler->input_frames(), c.input_frames) << c.from << " to " << c.to;
    EXPECT_EQ(resampler->output_frames(), c.output_frames) << c.from << " to " << c.to;
  }
}

TEST(FftResampler, LengthsFollowTheChunkAndTailRules) {
  // 22050 samples: 12 chunks of 1764 give 15360, and the 882 left keep
  // round(1280 * 0.5) = 640.
  EXPECT_EQ(resample_fft(std::vector<float>(22050, 0.1f), 22050, 16000)->size(), 16000u);
  // Two full chunks and no tail: 2 × 1280 = 2560.
  EXPECT_EQ(resample_fft(std::vector<float>(1764 * 2, 0.1f), 22050, 16000)->size(), 2560u);
  // One sample of 1029: round(1120 * (1 / 1029)) = 1.
  EXPECT_EQ(resample_fft(std::vector<float>(1, 0.1f), 44100, 48000)->size(), 1u);
  EXPECT_EQ(resample_fft(std::vector<float>{}, 44100, 48000)->size(), 0u);
}

TEST(FftResampler, CarriesASineWithItsLag) {
  constexpr std::uint32_t kFrom = 44100;
  constexpr std::uint32_t kTo = 48000;
  const auto output = resample_fft(sine(44100, 440.0, kFrom), kFrom, kTo);
  ASSERT_TRUE(output) << failure_text(output);
  // The lag is (1029 - 1) / 2 = 514 input samples, about 11.7 ms or 559 output frames. The
  // comparison starts two output chunks in, at frame 2240, well after the sine has set in.
  const double lag = (1029.0 - 1.0) / 2.0 / kFrom;
  EXPECT_LT(largest_error(*output, 2 * 1120, 440.0, kTo, lag), 1e-3);
}

TEST(SincResampler, KeepsTheRoundedLengthFromTheStart) {
  // Three samples at 8000 Hz to 16000 Hz: round(3 x 2) = 6, the resampler's
  // lag kept, so the head still holds the silence before the recording.
  const auto six = testing::resample_sinc(std::vector<float>{0.5f, -0.5f, 0.25f}, 8000, 16000);
  ASSERT_TRUE(six) << failure_text(six);
  EXPECT_EQ(six->size(), 6u);
  // The lag is 256 input samples, as in the sine test below, or 512 at 16000 Hz, so six output
  // samples end long before the recording arrives. They are bounded and not compared with zero,
  // which leaves room for a trace from the filter's far end.
  for (const float value : *six) EXPECT_LT(std::abs(value), 1e-9f);

  // 1000 × 2 / 3 = 666.67 rounds to 667, and 5000 × 48000 / 44100 = 5442.18 rounds to 5442.
  EXPECT_EQ(testing::resample_sinc(std::vector<float>(1000, 0.1f), 48000, 32000)->size(), 667u);
  EXPECT_EQ(testing::resample_sinc(std::vector<float>(5000, 0.1f), 44100, 48000)->size(), 5442u);
  EXPECT_EQ(testing::resample_sinc(std::vector<float>{}, 44100, 48000)->size(), 0u);
}

TEST(SincResampler, CarriesASineWithItsLag) {
  struct Case {
    std::uint32_t from, to;
  };
  for (const Case& c : std::vector<Case>{{48000, 32000}, {44100, 48000}, {16000, 22050}}) {
    const auto output = testing::resample_sinc(sine(c.from, 440.0, c.from), c.from, c.to);
    ASSERT_TRUE(output) << failure_text(output);
    const double lag = 256.0 / c.from;
    // c.to / 20 skips the first 50 ms, more than the longest lag here, 256 / 16000 s = 16 ms.
    EXPECT_LT(largest_error(*output, c.to / 20, 440.0, c.to, lag), 1e-3) << c.from << " to " << c.to;
  }
}

TEST(LoadAudio, ChoosesThePathByTheRates) {
  // Six samples divide evenly by 3 and by 2, so no block is partial: at 48000 Hz the first mean is
  // (0 + 0.25 + 0.5) / 3 = 0.25.
  const std::vector<float> ramp = {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, 0.5f};
  struct Case {
    std::uint32_t from, to;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {16000, 16000, ramp},
      {48000, 16000, {0.25f, 0.75f}},
      {32000, 16000, {0.125f, 0.625f, 0.75f}},
      {8000, 16000, {0.0f, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1.0f, 0.75f, 0.5f, 0.5f}},
  };
  for (const Case& c : cases) {
    const auto loaded = load_audio_at_sample_rate(AudioSamples{ramp, c.from}, c.to);
    ASSERT_TRUE(loaded) << failure_text(loaded);
    EXPECT_EQ(*loaded, (LoadedAudio{c.expected, c.to, static_cast<float>(c.expected.size()) / c.to, c.from}))
        << c.from << " to " << c.to;
  }
  // Neither rate divides the other, so the whole-number paths do not apply. Silence is enough
  // because only the length and duration are checked.
  const auto fft = load_audio_at_sample_rate(AudioSamples{std::vector<float>(22050, 0.0f), 22050}, 16000);
  ASSERT_TRUE(fft);
  EXPECT_EQ(fft->samples.size(), 16000u);
  EXPECT_EQ(fft->duration_s, 1.0f);
}

TEST(LoadAudio, EmptyInputGivesEmptyAudioOnEveryPath) {
  // Relative to 16000 Hz these are an equal rate, a whole multiple, a whole fraction, and a ratio
  // that is neither.
  for (const std::uint32_t from : {16000u, 48000u, 8000u, 22050u}) {
    const auto mono = load_audio_at_sample_rate(AudioSamples{{}, from}, 16000);
    ASSERT_TRUE(mono) << failure_text(mono);
    EXPECT_EQ(*mono, (LoadedAudio{{}, 16000, 0.0f, from}));
    ResamplerCache<SincResampler> resamplers(&SincResampler::create);
    auto channels = ChannelConversion::plan(AudioSamples{{}, from}, 16000, resamplers);
    ASSERT_TRUE(channels) << failure_text(channels);
    EXPECT_EQ(channels->length(), 0u);
    EXPECT_EQ(channels->duration_s(), 0.0f);
    EXPECT_EQ(channels->source_sample_rate(), from);
    const auto taken = channels->take({0, 1}, {0, 0});
    ASSERT_TRUE(taken) << failure_text(taken);
    // One empty channel, not an empty list: the requested channel is still returned when it has no
    // samples.
    EXPECT_EQ(*taken, (std::vector<std::vector<float>>(1)));
  }
}

TEST(LoadAudio, RefusesBeforeReading) {
  // The path does not exist, so an error about the settings shows that they are checked before the
  // file is opened.
  const AudioInput missing = std::filesystem::path("/nonexistent/recording.wav");
  EXPECT_EQ(failure_text(load_audio_at_sample_rate(missing, 0)),
            "Invalid manifest: target_sample_rate must be greater than 0");
  EXPECT_EQ(failure_text(testing::converted_channels(missing, 0)),
            "Invalid manifest: target_sample_rate must be greater than 0");
  const AudioPreprocessConfig one_point{16000, 1, 160, 64, 0.0f, 8000.0f, 80.0f, false};
  EXPECT_EQ(failure_text(load_audio(missing, one_point)),
            "Audio preprocessing error: audio n_fft must be at least 2, got 1");
}

TEST(LoadAudio, ChannelsAreResampledApartAndKeptAtEqualRates) {
  ResamplerCache<SincResampler> resamplers(&SincResampler::create);
  // Equal rates must keep the samples exactly, without the lag that resampling would add in front.
  auto same = ChannelConversion::plan(AudioSamples{{0.5f, -0.5f, 0.25f}, 8000}, 8000, resamplers);
  ASSERT_TRUE(same) << failure_text(same);
  EXPECT_EQ(same->duration_s(), 3.0f / 8000.0f);
  const auto kept = same->take({0, 1}, {0, 3});
  ASSERT_TRUE(kept) << failure_text(kept);
  EXPECT_EQ(kept->front(), (std::vector<float>{0.5f, -0.5f, 0.25f}));
  const auto doubled = testing::converted_channels(AudioSamples{{0.5f, -0.5f, 0.25f}, 8000}, 16000);
  ASSERT_TRUE(doubled) << failure_text(doubled);
  EXPECT_EQ(doubled->at(0).size(), 6u);
}

TEST(LoadAudio, LogsDecodeAndResampleStages) {
  // The capture has to be in place before the load, or the events would be missed.
  const ScopedLogCapture capture;
  ASSERT_TRUE(load_audio_at_sample_rate(AudioSamples{std::vector<float>(30, 0.0f), 48000}, 16000));
  const std::vector<LogEvent> events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  // The duration changes from run to run, so its form is checked and the field dropped. What
  // remains can be compared exactly, including the order of the fields.
  const auto fields_without_duration = [](const LogEvent& event) {
    std::vector<LogField> kept;
    for (const LogField& field : event.fields) {
      if (field.key == "duration_ns") {
        // find_first_not_of() also returns npos for an empty string, so emptiness needs a check of
        // its own.
        EXPECT_FALSE(field.value.empty());
        EXPECT_EQ(field.value.find_first_not_of("0123456789"), std::string::npos) << field.value;
        continue;
      }
      kept.push_back(field);
    }
    return kept;
  };
  for (const LogEvent& event : events) {
    EXPECT_EQ(event.level, LogLevel::Info);
    EXPECT_EQ(event.target, "quorvel_engine_core::preprocess_audio");
  }
  EXPECT_EQ(fields_without_duration(events[0]),
            (std::vector<LogField>{{"stage", "audio.decode"}, {"samples", "30"}, {"sample_rate", "48000"}}));
  EXPECT_EQ(fields_without_duration(events[1]),
            (std::vector<LogField>{
                {"stage", "audio.resample"}, {"from_sr", "48000"}, {"to_sr", "16000"}, {"out_samples", "10"}}));
}

}  // namespace
}  // namespace quorvel::audio
