// A recording's channels read once and converted a block of time at a time:
// each block handed over in channel order, bit for bit the channel that the
// file's samples deinterleaved and resampled one by one give, whatever the
// blocks, groups and threads of the conversion; a file of thousands of
// channels read once; a channel beyond memory failing with its bytes.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "audio_asset_fixture.h"
#include "audio_test_support.h"
#include "quorvel/audio/cached_spectrogram/cached_spectrogram_frontend.h"
#include "quorvel/audio/channel_conversion.h"
#include "quorvel/audio/sinc_resampler.h"
#include "quorvel/audio/wav_reader.h"
#include "quorvel/types/allocation.h"
#include "scratch_dir.h"
#include "wav_builder.h"
#include "wav_whole_samples.h"
#include "whole_channel_sinc.h"

namespace quorvel::audio {
namespace {

using testing::bits_of;
using testing::failure_text;
using testing::ScratchDir;

// Deterministic 8-bit samples: every byte value turns up, channels differ.
std::string eight_bit_noise(std::size_t samples, std::uint32_t seed) {
  std::string data(samples, '\0');
  std::uint32_t state = seed;
  for (char& byte : data) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<char>(state >> 24);
  }
  return data;
}

// The channels of an 8-bit file as the reader's whole-file samples give them,
// deinterleaved and each resampled on its own: the oracle.
std::vector<std::vector<float>> channels_one_by_one(const std::filesystem::path& path, std::uint32_t rate) {
  const auto reader = WavReader::open(path);
  EXPECT_TRUE(reader) << failure_text(reader);
  const auto samples = testing::whole_integer_samples(*reader);
  EXPECT_TRUE(samples) << failure_text(samples);
  const WavHeader& header = reader->header();
  std::vector<std::vector<float>> channels(header.channels);
  for (std::size_t index = 0; index < samples->size(); ++index) {
    channels[index % header.channels].push_back(static_cast<float>((*samples)[index]) / 128.0f);
  }
  if (header.sample_rate == rate) return channels;
  const auto resampler = SincResampler::create(header.sample_rate, rate);
  EXPECT_TRUE(resampler) << failure_text(resampler);
  for (std::vector<float>& channel : channels) {
    auto converted = testing::convert_whole_channel(*resampler, channel);
    EXPECT_TRUE(converted) << failure_text(converted);
    channel = std::move(converted).value();
  }
  return channels;
}

TEST(ChannelConversion, HandsOverBlocksInChannelOrderAsTheChannelsConvertedOnTheirOwn) {
  struct Case {
    const char* name;
    std::uint16_t channels;
    std::size_t frames;
    std::uint32_t file_rate, target_rate;
    ChannelConversion::Channels taken;
    // Converted samples asked for: [begin, length - end_short).
    std::uint64_t begin, end_short;
  };
  const Case cases[] = {
      // 53,333 samples a channel: one block of every channel, on several threads.
      {"channels side by side", 24, 20, 3, 8000, {0, 24}, 0, 0},
      {"only the leading channels", 24, 20, 3, 8000, {0, 2}, 0, 0},
      {"channels further on, from a later sample", 24, 20, 3, 8000, {5, 3}, 20000, 7},
      // 137,813 samples a channel: each spread over threads too.
      {"long channels", 3, 150000, 48000, 44100, {0, 3}, 0, 0},
      // 5,334 samples a channel in blocks of 3,960, the file read in two
      // groups of 128 channels a block.
      {"blocks of many channels read in groups", 256, 16000, 48000, 16000, {0, 256}, 0, 0},
      // Blocks of 3,840 samples, whole runs of 160-sample periods.
      {"blocks of periods of the rate pair", 256, 16000, 44100, 16000, {100, 156}, 1000, 1},
      {"equal rates keep the samples", 5, 1000, 8000, 8000, {1, 4}, 10, 10},
      {"equal rates in blocks and groups", 300, 20000, 8000, 8000, {0, 300}, 0, 0},
  };
  ResamplerCache<SincResampler> resamplers(&SincResampler::create);
  const ScratchDir scratch;
  std::uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = scratch.write(
        std::string(c.name) + ".wav", testing::wav_file({.channels = c.channels, .sample_rate = c.file_rate, .bits = 8},
                                                        eight_bit_noise(c.channels * c.frames, seed++)));
    const std::vector<std::vector<float>> expected = channels_one_by_one(path, c.target_rate);
    auto conversion = ChannelConversion::plan(path, c.target_rate, resamplers);
    ASSERT_TRUE(conversion) << failure_text(conversion);
    ASSERT_EQ(conversion->channel_count(), c.channels);
    ASSERT_EQ(conversion->length(), expected.front().size());

    // Each channel's blocks in order, one after the other; within a block of
    // time, the channels in order.
    const SampleRange samples{c.begin, conversion->length() - c.end_short};
    std::vector<std::uint64_t> next(c.taken.count, samples.begin);
    std::size_t last_channel = c.taken.first + c.taken.count - 1;
    std::size_t out_of_order = 0;
    std::size_t differing = 0;
    auto converted = conversion->convert(
        c.taken, samples, [&](std::size_t channel, std::uint64_t first, std::span<const float> block) {
          const std::size_t index = channel - c.taken.first;
          const bool in_order = channel == (last_channel + 1 - c.taken.first) % c.taken.count + c.taken.first;
          out_of_order += !in_order || first != next[index];
          last_channel = channel;
          next[index] = first + block.size();
          for (std::size_t at = 0; at < block.size(); ++at) {
            differing +=
                std::bit_cast<std::uint32_t>(block[at]) != std::bit_cast<std::uint32_t>(expected[channel][first + at]);
          }
        });
    ASSERT_TRUE(converted) << failure_text(converted);
    EXPECT_EQ(out_of_order, 0u);
    EXPECT_EQ(next, std::vector<std::uint64_t>(c.taken.count, samples.end));
    EXPECT_EQ(differing, 0u) << "samples that differ from the channels converted whole";
  }
}

TEST(ChannelConversion, ASamplesInputIsItsOneChannel) {
  ResamplerCache<SincResampler> resamplers(&SincResampler::create);
  const std::vector<float> samples = {0.5f, -0.25f, 0.125f, 1.0f, -1.0f};
  auto conversion = ChannelConversion::plan(AudioSamples{samples, 8000}, 16000, resamplers);
  ASSERT_TRUE(conversion) << failure_text(conversion);
  ASSERT_EQ(conversion->channel_count(), 1u);
  const auto expected = testing::resample_sinc(samples, 8000, 16000);
  ASSERT_TRUE(expected);
  const auto handed = conversion->take({0, 1}, {0, conversion->length()});
  ASSERT_TRUE(handed) << failure_text(handed);
  ASSERT_EQ(handed->size(), 1u);
  EXPECT_EQ(bits_of(handed->front()), bits_of(*expected));
}

// 4096 channels of 20 frames at 3 Hz: 82 KB, which a read per channel made
// hundreds of megabytes. Every selection reads the file once (and the header
// and, for float data, the finiteness check once more), and makes the signal
// of the channels converted one by one.
TEST(ChannelConversion, AFileOfThousandsOfChannelsIsReadOnce) {
  constexpr std::uint16_t kChannels = 4096;
  constexpr std::size_t kFrames = 20;
  const ScratchDir scratch;
  const std::string file = testing::wav_file({.channels = kChannels, .sample_rate = 3, .bits = 8},
                                             eight_bit_noise(std::size_t{kChannels} * kFrames, 7));
  const std::filesystem::path path = scratch.write("many.wav", file);

  CachedSpectrogramConfig config = testing::write_frontend(scratch, "", {1, 1, 1, 1}, {0, 1, 0.5f, 0.25f, 0}, 1);
  const std::vector<std::vector<float>> channels = channels_one_by_one(path, config.sample_rate);
  std::vector<float> mean(channels.front().size(), 0.0f);
  for (const std::vector<float>& channel : channels) {
    for (std::size_t index = 0; index < mean.size(); ++index) mean[index] += channel[index];
  }
  for (float& sample : mean) sample /= static_cast<float>(kChannels);

  const auto spectrogram_of = [&](const CachedSpectrogramFrontend& frontend, const std::vector<float>& signal) {
    auto spectrogram = frontend.compute_cache(signal);
    EXPECT_TRUE(spectrogram) << failure_text(spectrogram);
    return bits_of(spectrogram->values);
  };
  for (const ChannelSelection selection : {ChannelSelection::Average, ChannelSelection::LowerSpectrogramEnergy}) {
    config.channel_selection = selection;
    auto frontend = CachedSpectrogramFrontend::load(scratch.path(), config);
    ASSERT_TRUE(frontend) << failure_text(frontend);
    const std::uint64_t before = testing::bytes_read_so_far();
    const auto prepared = frontend->prepare(path);
    const std::uint64_t read = testing::bytes_read_so_far() - before;
    ASSERT_TRUE(prepared) << failure_text(prepared);
    EXPECT_GE(read, file.size());
    EXPECT_LT(read, std::uint64_t{1} << 20) << read << " bytes read for a file of " << file.size();
    const std::vector<std::uint32_t> made = bits_of(prepared->spectrogram.values);
    if (selection == ChannelSelection::Average) {
      EXPECT_EQ(made, spectrogram_of(*frontend, mean));
    } else {
      // Which of the two is quieter is another test's concern.
      EXPECT_TRUE(made == spectrogram_of(*frontend, channels[0]) || made == spectrogram_of(*frontend, channels[1]));
    }
  }
}

// Converted channels are as long as the recording makes them: one that does
// not fit in memory fails with the bytes it asked for (allocation.h), which
// a batch's error for that input then names. 1,024 frames at 1 Hz become
// 2^29 samples at 2^19 Hz, 2 GiB, under an address-space limit of 768 MiB.
TEST(ChannelConversion, AChannelBeyondMemoryFailsNamingItsBytes) {
  const ScratchDir scratch;
  const std::filesystem::path path =
      scratch.write("one_hertz.wav", testing::wav_file({.sample_rate = 1, .bits = 8}, eight_bit_noise(1024, 3)));
  ResamplerCache<SincResampler> resamplers(&SincResampler::create);
  auto conversion = ChannelConversion::plan(path, 1u << 19, resamplers);
  ASSERT_TRUE(conversion) << failure_text(conversion);
  ASSERT_EQ(conversion->length(), std::uint64_t{1} << 29);
  const auto taken_under_low_memory = [&] {
    constexpr rlimit kLimit{std::uint64_t{768} << 20, std::uint64_t{768} << 20};
    setrlimit(RLIMIT_AS, &kLimit);
    const Result<std::vector<std::vector<float>>> taken = memory_net(std::nullopt, [&] {
      return conversion->take({0, 1}, {0, conversion->length()});
    });
    std::exit(failure_text(taken) == "out of memory: 2147483648 bytes could not be allocated" ? 0 : 1);
  };
  EXPECT_EXIT(taken_under_low_memory(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace quorvel::audio
