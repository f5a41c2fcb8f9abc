// Reading and converting a recording under a stop request: the batch road
// asks the first stages in flight to end this way when a batch ends early.
#include <cmath>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converted_channels.h"
#include "pages_between_asks.h"
#include "quorvel/audio/decode_audio.h"
#include "quorvel/audio/fft_resampler.h"
#include "quorvel/audio/integer_ratio_resample.h"
#include "quorvel/audio/load_audio.h"
#include "quorvel/audio/pcen/poly_resampler.h"
#include "quorvel/audio/sinc_resampler.h"
#include "quorvel/types/stop_scope.h"
#include "scratch_dir.h"
#include "wav_builder.h"
#include "whole_channel_sinc.h"

namespace quorvel::audio {
namespace {

// Ten seconds of a tone: more than one read block and, resampled, more
// outputs than one thread of the sinc resampler takes.
std::vector<std::int16_t> tone(std::size_t samples) {
  std::vector<std::int16_t> values(samples);
  for (std::size_t index = 0; index < samples; ++index) {
    values[index] = static_cast<std::int16_t>(8000.0 * std::sin(0.05 * static_cast<double>(index)));
  }
  return values;
}

TEST(AudioStop, ReadsAndConversionsEndWithTheStopErrorWhileAStopIsRequested) {
  constexpr std::uint32_t kRate = 44100;
  const std::vector<std::int16_t> samples = tone(10 * kRate);
  const testing::ScratchDir scratch;
  const std::filesystem::path mono = scratch.write("mono.wav", testing::wav_file({}, testing::pcm16(samples)));
  testing::WavSpec stereo_spec;
  stereo_spec.channels = 2;
  stereo_spec.sample_rate = kRate;
  const std::filesystem::path stereo =
      scratch.write("stereo.wav", testing::wav_file(stereo_spec, testing::pcm16(samples)));
  const std::vector<float> channel(samples.begin(), samples.end());

  struct Case {
    std::string name;
    std::function<Result<void>()> run;
  };
  const auto done = [](const auto& result) -> Result<void> {
    if (!result) return result.error();
    return ok();
  };
  const std::vector<Case> cases = {
      {"WAV decode", [&] { return done(decode_audio_input(AudioInput(mono))); }},
      {"decode and FFT resampling", [&] { return done(load_audio_at_sample_rate(AudioInput(stereo), 16000)); }},
      {"FFT resampling", [&] { return done(resample_fft(channel, kRate, 16000)); }},
      {"windowed-sinc conversion", [&] { return done(testing::resample_sinc(channel, kRate, 16000)); }},
      {"channels read and converted", [&] { return done(testing::converted_channels(AudioInput(stereo), 16000)); }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    std::stop_source stop;
    stop.request_stop();
    {
      const StopScope scope(stop.get_token());
      const Result<void> stopped = test.run();
      ASSERT_FALSE(stopped);
      EXPECT_EQ(stopped.error(), stopped_error());
    }
    // Outside the scope nothing asks it to stop.
    const Result<void> whole = test.run();
    EXPECT_TRUE(whole) << whole.error().display();
  }
}

// The work between two asks of the stop scope, in pages of memory touched for
// the first time: 4 MiB, a few blocks, where each stretch below fills tens of
// megabytes.
constexpr std::uint64_t kMostPagesBetweenAsks = 1024;

TEST(AudioStop, EveryResamplerAsksBetweenBlocksOfItsOutput) {
  // 1024 samples at 1 Hz: 16 million samples (64 MB) at 16 kHz.
  const testing::ScratchDir scratch;
  const std::vector<std::int16_t> samples = tone(1024);
  testing::WavSpec one_hertz_spec;
  one_hertz_spec.sample_rate = 1;
  const AudioInput one_hertz =
      scratch.write("one_hertz.wav", testing::wav_file(one_hertz_spec, testing::pcm16(samples)));
  const std::vector<float> channel(samples.begin(), samples.end());
  const std::vector<float> long_channel(std::size_t{1} << 23, 0.25f);
  const PolyphaseResampler one_to_16k = PolyphaseResampler::design(1, 16000).value();

  struct Case {
    std::string name;
    std::function<bool()> work;  // true when it made what it should
  };
  const std::vector<Case> cases = {
      {"a 1 Hz file loaded at 16 kHz",
       [&] {
         const auto loaded = load_audio_at_sample_rate(one_hertz, 16000);
         return loaded && loaded->samples.size() == 1024u * 16000u;
       }},
      {"linear interpolation", [&] { return linear_interpolate(channel, 16000).has_value(); }},
      {"block means", [&] { return block_mean(long_channel, 2).has_value(); }},
      {"polyphase resampling", [&] { return one_to_16k.apply(channel).has_value(); }},
      {"polyphase filter design", [&] { return PolyphaseResampler::design(1, 1u << 19).has_value(); }},
  };
  for (const Case& test : cases) {
    bool made = false;
    const std::uint64_t pages = testing::most_pages_between_asks([&] { made = test.work(); });
    EXPECT_TRUE(made) << test.name;
    EXPECT_LE(pages, kMostPagesBetweenAsks) << test.name;
  }
}

}  // namespace
}  // namespace quorvel::audio
