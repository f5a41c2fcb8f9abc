/*
 * Tests the way from WAV bytes to float samples, from the header up to loading at another rate.
 * WavReader is fed files built in memory, and its headers, raw samples and refusals are checked.
 * The fixture then writes such files to a scratch folder and runs them through decode_audio_input,
 * which mixes to mono, and decode_wav_channels, which keeps the channels apart; both have to agree
 * on samples and, for most faults, on the text. Sample data is mostly compared bit by bit, and
 * refusals by their full text, so a changed message or order of checks fails here.
 */
#include <sys/resource.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/wav/sample_blocks.h"
#include "audio_test_support.h"
#include "converted_channels.h"
#include "quorvel/audio/decode_audio.h"
#include "quorvel/audio/load_audio.h"
#include "quorvel/audio/sinc_resampler.h"
#include "quorvel/audio/wav_reader.h"
#include "quorvel/types/path_text.h"
#include "scratch_dir.h"
#include "stop_at_ask.h"
#include "wav_builder.h"
#include "wav_whole_samples.h"
#include "whole_channel_sinc.h"

namespace quorvel::audio {
namespace {

using testing::bits_of;
using testing::failure_text;
using testing::pcm16;
using testing::raw_bytes;
using testing::ScratchDir;
using testing::wav_file;
using testing::WavSpec;

// Built from iterators, so zero bytes inside the text are kept.
std::vector<std::uint8_t> as_bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(WavReader, ReadsPlainAndExtensibleHeaders) {
  struct Case {
    const char* name;
    WavSpec spec;
    std::string data;
    // Channels, rate, bits, format and the number of samples over all channels, not frames. The
    // count follows the declared size: 1000 bytes of 16-bit data make 500 samples although the
    // file holds one.
    WavHeader expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"plain 16-bit stereo", {.channels = 2, .sample_rate = 44100}, pcm16({1, 2, 3, 4}),
       {2, 44100, 16, WavSampleFormat::Integer, 4}},
      {"extensible 24-bit", {.sample_rate = 48000, .bits = 24, .extensible = true}, std::string(9, '\0'),
       {1, 48000, 24, WavSampleFormat::Integer, 3}},
      {"extensible float", {.format_tag = 3, .bits = 32, .extensible = true}, std::string(8, '\0'),
       {1, 16000, 32, WavSampleFormat::Float, 2}},
      {"8-bit behind an odd-sized chunk", {.bits = 8, .chunk_before_fmt = true}, raw_bytes("\x80\x81\x7f"),
       {1, 16000, 8, WavSampleFormat::Integer, 3}},
      {"declared size beyond the file", {.declared_data_bytes = 1000}, pcm16({1}),
       {1, 16000, 16, WavSampleFormat::Integer, 500}},
      {"rate 0 is left to the caller", {.sample_rate = 0}, pcm16({1}), {1, 0, 16, WavSampleFormat::Integer, 1}},
  };
  // clang-format on
  for (const Case& c : cases) {
    const auto reader = WavReader::from_bytes(as_bytes(wav_file(c.spec, c.data)));
    ASSERT_TRUE(reader) << c.name << ": " << failure_text(reader);
    EXPECT_EQ(reader->header(), c.expected) << c.name;
  }
}

TEST(WavReader, RefusesMalformedHeadersWithTheirFault) {
  const std::string good = wav_file({}, pcm16({1, 2}));
  std::string no_wave = good;
  // Offset 8 is the first letter of WAVE, behind the RIFF tag and its four-byte size.
  no_wave[8] = 'X';
  // Thirty bytes are the RIFF header (12), the header of the fmt chunk (8) and 10 of the 16 bytes
  // of its body.
  std::string fmt_truncated = good.substr(0, 30);
  // The RIFF size of 14 is right for WAVE (4), a chunk header (8) and one sample (2), so the
  // missing fmt chunk is the fault to report.
  const std::string data_before_fmt = raw_bytes("RIFF\x0e\0\0\0WAVEdata\x02\0\0\0\x01\0");
  // `good` is the RIFF header (12 bytes), the fmt chunk (24) and the data chunk.
  const std::string fmt_chunk = good.substr(12, 24);
  const std::string data_chunk = good.substr(36);
  struct Case {
    std::string file;
    std::string text;
  };
  // A second fmt or data chunk is refused whether it stands before the samples or behind them, and
  // whether or not it repeats the first. The walk therefore has to go on past the data chunk and
  // may not stop there.
  const std::vector<Case> cases = {
      {"", "no RIFF tag found"},
      {"RIFX" + good.substr(4), "no RIFF tag found"},
      {no_wave, "no WAVE tag found"},
      {fmt_truncated, "fmt chunk extends past the end of the file"},
      {data_before_fmt, "no fmt chunk before the data chunk"},
      {good.substr(0, 36), "no data chunk found"},
      {wav_file({.channels = 0}, ""), "WAV declares zero channels"},
      {wav_file({.format_tag = 2}, ""), "unsupported WAV format tag 2"},
      {wav_file({.format_tag = 7, .extensible = true}, ""), "unsupported WAV format tag 7"},
      {wav_file({.bits = 12}, ""), "unsupported sample format: 12-bit integer data"},
      {wav_file({.format_tag = 3, .bits = 64}, ""), "unsupported sample format: 64-bit float data"},
      {wav_file({.bits = 24, .extensible = true, .valid_bits = 20}, ""),
       "unsupported sample format: 20 valid bits in 24-bit containers"},
      {wav_file({.channels = 2, .block_align = 2}, ""), "block align 2 does not match 2 channels of 16 bits"},
      {good.substr(0, 36) + fmt_chunk + data_chunk, "WAV file in memory has more than one fmt chunk"},
      {good + fmt_chunk, "WAV file in memory has more than one fmt chunk"},
      {good + data_chunk, "WAV file in memory has more than one data chunk"},
      {good.substr(0, 36) + wav_file({.channels = 2}, "").substr(12, 24) + data_chunk,
       "WAV file in memory has more than one fmt chunk"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_text(WavReader::from_bytes(as_bytes(c.file))), "Failed to decode audio: " + c.text) << c.text;
  }
}

TEST(WavReader, DeliversSamplesOfEveryWidth) {
  // 8-bit WAV data is unsigned with its middle at 128, so 0x00, 0x80 and 0xff become -128, 0 and
  // 127.
  const auto eight = WavReader::from_bytes(as_bytes(wav_file({.bits = 8}, raw_bytes("\x00\x80\xff"))));
  ASSERT_TRUE(eight);
  EXPECT_EQ(*testing::whole_integer_samples(*eight), (std::vector<std::int32_t>{-128, 0, 127}));

  // Three bytes to a sample, the lowest first, and the top bit has to be carried into the 32-bit
  // result: 00 00 80 is -8388608 and not 8388608.
  const auto twenty_four =
      WavReader::from_bytes(as_bytes(wav_file({.bits = 24}, raw_bytes("\xff\xff\x7f\x00\x00\x80\x01\x00\x00"))));
  ASSERT_TRUE(twenty_four);
  EXPECT_EQ(*testing::whole_integer_samples(*twenty_four), (std::vector<std::int32_t>{8388607, -8388608, 1}));

  const auto thirty_two =
      WavReader::from_bytes(as_bytes(wav_file({.bits = 32}, raw_bytes("\x00\x00\x00\x80\xff\xff\xff\x7f"))));
  ASSERT_TRUE(thirty_two);
  EXPECT_EQ(*testing::whole_integer_samples(*thirty_two), (std::vector<std::int32_t>{INT32_MIN, INT32_MAX}));
}

TEST(WavReader, ReportsAShortDataChunkWhenSamplesAreRead) {
  // Nine declared bytes are three 24-bit samples, but the file holds four bytes: one whole sample
  // and a byte over, which does not count. Opening still succeeds, and the fault appears at the
  // read.
  const auto reader = WavReader::from_bytes(as_bytes(wav_file({.bits = 24, .declared_data_bytes = 9}, "\1\2\3\4")));
  ASSERT_TRUE(reader);
  std::vector<std::uint8_t> declared(9);
  EXPECT_EQ(failure_text(reader->read_sample_bytes(0, declared)),
            "Failed to decode audio: WAV data chunk ends early: the header declares 3 samples, the file holds 1");
}

// Files written by the `wave` module and by hand, decoded by scipy and scaled
// and mixed in numpy (tests/fixtures/gen_audio_wav_oracles.py).
TEST(WavOracle, DecodesEveryFormatLikeScipy) {
  const std::filesystem::path folder = std::filesystem::path(QUORVEL_FIXTURES_DIR) / "audio_wav";
  std::ifstream listing(folder / "cases.txt");
  std::vector<std::string> names;
  for (std::string name; std::getline(listing, name);) names.push_back(name);
  // A listing that cannot be opened yields no names, and the loop below would then pass without
  // having checked anything.
  ASSERT_GE(names.size(), 10u) << "no oracle cases in " << folder;
  for (const std::string& name : names) {
    const std::filesystem::path wav_path = folder / (name + ".wav");
    const auto mono = decode_audio_input(wav_path);
    ASSERT_TRUE(mono) << name << ": " << failure_text(mono);
    EXPECT_EQ(bits_of(mono->samples), bits_of(testing::read_f32_file(folder / (name + ".mono.f32")))) << name;

    const auto channels = decode_wav_channels(wav_path);
    ASSERT_TRUE(channels) << name << ": " << failure_text(channels);
    // All samples of the first channel, then all of the next, which is the order of the values in
    // the .channels.f32 files.
    std::vector<float> channel_major;
    for (const std::vector<float>& channel : channels->channels) {
      channel_major.insert(channel_major.end(), channel.begin(), channel.end());
    }
    EXPECT_EQ(bits_of(channel_major), bits_of(testing::read_f32_file(folder / (name + ".channels.f32")))) << name;
  }
}

class DecodeAudioTest : public ::testing::Test {
 protected:
  AudioInput wav(const WavSpec& spec, const std::string& data) const {
    // The counter gives each file its own name, so a test can hold several inputs at once without
    // one overwriting another. The result carries the path, which tests take out with std::get
    // where a road wants a path.
    return scratch_.write("input-" + std::to_string(++files_) + ".wav", wav_file(spec, data));
  }

  ScratchDir scratch_;
  // Mutable because wav is const and still has to count.
  mutable int files_ = 0;
};

TEST_F(DecodeAudioTest, MixesChannelsFrameByFrame) {
  // 16384 / 32768 is 0.5, so each frame holds 0.5 and -0.5, which cancel exactly.
  const auto opposite = decode_audio_input(wav({.channels = 2}, pcm16({16384, -16384, 16384, -16384})));
  ASSERT_TRUE(opposite) << failure_text(opposite);
  EXPECT_EQ(opposite->samples, (std::vector<float>{0.0f, 0.0f}));

  // Ten samples over three channels: the tenth, an incomplete frame, is dropped.
  const auto three = decode_audio_input(wav({.channels = 3}, pcm16({3, 6, 9, 0, 0, 0, -3, 0, 0, 100})));
  ASSERT_TRUE(three) << failure_text(three);
  const float unit = 1.0f / 32768.0f;
  // The first frame is (3 + 6 + 9) / 3 = 6 units and the last whole one -3 / 3 = -1 unit. The 100
  // left over must not show up as a fourth value.
  EXPECT_EQ(three->samples, (std::vector<float>{(3 * unit + 6 * unit + 9 * unit) / 3.0f, 0.0f, -3 * unit / 3.0f}));
  EXPECT_EQ(three->sample_rate, 16000u);
}

TEST_F(DecodeAudioTest, ATrailingPartialFrameIsDroppedByTheMixAndRefusedApart) {
  // A recorder cut off inside a frame: the mix ends with the last whole frame
  // (a float sample of the partial frame is not read), while channels kept
  // apart, which would miss a sample of it, refuse the file.
  struct Case {
    std::string name;
    AudioInput input;
    std::size_t mixed_samples;
    // The failure text of decode_wav_channels. The float case reports the bad sample and not the
    // uneven count, although its five samples do not fill two channels either.
    std::string apart;
  };
  const AudioInput uneven = wav({.channels = 3}, pcm16({3, 6, 9, 0, 0, 0, -3, 0, 0, 100}));
  // Two whole stereo frames and then a NaN at index 4, the first half of a third frame.
  const AudioInput not_a_number =
      wav({.format_tag = 3, .channels = 2, .bits = 32}, testing::float32({0.5f, -0.5f, 0.25f, 0.75f, std::nanf("")}));
  const std::vector<Case> cases = {
      {"three channels of 16-bit data, one sample over", uneven, 3,
       "Failed to decode audio: WAV sample count is not divisible by its channel count"},
      {"stereo float data whose partial frame is not a number", not_a_number, 2,
       "Failed to decode audio: WAV file " + path_display(std::get<std::filesystem::path>(not_a_number)) +
           ": sample 4 is not finite"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const auto mixed = decode_audio_input(test.input);
    ASSERT_TRUE(mixed) << failure_text(mixed);
    EXPECT_EQ(mixed->samples.size(), test.mixed_samples);
    EXPECT_EQ(failure_text(decode_wav_channels(std::get<std::filesystem::path>(test.input))), test.apart);
  }
}

TEST_F(DecodeAudioTest, KeepsChannelsApartInFileOrder) {
  // Interleaved as left, right, left, right: 0x00 and 0x80 go to the first channel, 0xff and 0x90
  // to the second. 0x90 is 144, and 144 - 128 = 16, hence 16/128.
  const AudioInput stereo = wav({.channels = 2, .bits = 8}, raw_bytes("\x00\xff\x80\x90"));
  const auto channels = decode_wav_channels(std::get<std::filesystem::path>(stereo));
  ASSERT_TRUE(channels) << failure_text(channels);
  EXPECT_EQ(channels->channels, (std::vector<std::vector<float>>{{-1.0f, 0.0f}, {127.0f / 128.0f, 16.0f / 128.0f}}));
}

TEST_F(DecodeAudioTest, TruncatedDataFailsByWidth) {
  // 16-bit data is read as one block and reports the short read; other widths
  // fail in the reader.
  EXPECT_EQ(failure_text(decode_audio_input(wav({.declared_data_bytes = 8}, pcm16({1, 2})))),
            "Failed to decode audio: WAV data read: unexpected end of file");
  // Six bytes hold two of the three declared 24-bit samples.
  EXPECT_EQ(failure_text(decode_audio_input(wav({.bits = 24, .declared_data_bytes = 9}, std::string(6, '\1')))),
            "Failed to decode audio: WAV data chunk ends early: the header declares 3 samples, the file holds 2");
}

// Every road reads samples through the one block conversion: a sample that is
// not finite is refused there, naming the file and the sample's index over
// all channels, whether it comes first, in a later block or in a later channel.
TEST_F(DecodeAudioTest, RefusesNonFiniteSamplesAlikeOnEveryRoad) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    std::uint16_t channels;
    std::vector<float> samples;
    // Counts over all channels: in the stereo case 3 is the second channel of the second frame.
    std::uint64_t index;
  };
  std::vector<float> long_tail(3 * kBlockSamples, 0.25f);
  // Lies in the third block, so the reported index has to include the two blocks before it; an
  // index within the block would read 5.
  long_tail[2 * kBlockSamples + 5] = -kInf;
  const std::vector<Case> cases = {
      {1, {kNan, 0.5f}, 0},
      {1, {0.25f, 0.5f, kInf}, 2},
      {2, {0.25f, 0.5f, 0.125f, kNan}, 3},
      {1, long_tail, 2 * kBlockSamples + 5},
  };
  for (const Case& c : cases) {
    const AudioInput input = wav({.format_tag = 3, .channels = c.channels, .bits = 32}, testing::float32(c.samples));
    const std::string expected = "Failed to decode audio: WAV file " +
                                 path_display(std::get<std::filesystem::path>(input)) + ": sample " +
                                 std::to_string(c.index) + " is not finite";
    EXPECT_EQ(failure_text(decode_audio_input(input)), expected);
    EXPECT_EQ(failure_text(decode_wav_channels(std::get<std::filesystem::path>(input))), expected);
  }
}

TEST_F(DecodeAudioTest, RefusesASecondFormatChunkNamingTheFile) {
  const std::string good = wav_file({}, pcm16({1, 2}));
  // The second fmt chunk goes between the first one and the data and states another rate, so
  // neither could quietly win over the other.
  const std::filesystem::path path = scratch_.write(
      "two-fmt.wav", good.substr(0, 36) + wav_file({.sample_rate = 1}, "").substr(12, 24) + good.substr(36));
  const std::string expected =
      "Failed to decode audio: WAV file " + path_display(path) + " has more than one fmt chunk";
  EXPECT_EQ(failure_text(decode_audio_input(path)), expected);
  EXPECT_EQ(failure_text(decode_wav_channels(path)), expected);
}

TEST_F(DecodeAudioTest, ChecksTheRateAfterTheSamples) {
  const char* zero_rate = "Failed to decode audio: audio sample_rate must be greater than 0";
  const char* not_finite = "Failed to decode audio: raw audio samples must be finite";
  // Has a NaN and a rate of 0 at once: the text about the samples must win.
  EXPECT_EQ(failure_text(decode_audio_input(AudioSamples{{0.5f, std::nanf("")}, 0})), not_finite);
  EXPECT_EQ(failure_text(decode_audio_input(AudioSamples{{0.5f, INFINITY}, 16000})), not_finite);
  EXPECT_EQ(failure_text(decode_audio_input(AudioSamples{{0.5f}, 0})), zero_rate);
  // The reader accepts a rate of 0 in the header, so the decoding itself has to refuse it, on both
  // roads.
  EXPECT_EQ(failure_text(decode_audio_input(wav({.sample_rate = 0}, pcm16({1})))), zero_rate);
  EXPECT_EQ(failure_text(decode_wav_channels(std::get<std::filesystem::path>(wav({.sample_rate = 0}, pcm16({1}))))),
            zero_rate);
  // Declares 4 bytes and holds 2, with a rate of 0 as well: the short read is reported first,
  // since the rate is looked at after the samples.
  EXPECT_EQ(failure_text(decode_audio_input(wav({.sample_rate = 0, .declared_data_bytes = 4}, pcm16({1})))),
            "Failed to decode audio: WAV data read: unexpected end of file");
}

TEST_F(DecodeAudioTest, UnreadablePathsGiveTheFileReadersText) {
  // Nothing ever writes to this pipe. A plain blocking open for reading would wait for a writer,
  // so a reader that does not handle this would hang the test rather than fail it.
  ASSERT_EQ(::mkfifo((scratch_.path() / "fifo.wav").c_str(), 0600), 0);
  EXPECT_EQ(failure_text(decode_audio_input(scratch_.path() / "absent.wav")),
            "Failed to decode audio: No such file or directory (os error 2)");
  EXPECT_EQ(failure_text(decode_audio_input(scratch_.path() / "fifo.wav")),
            "Failed to decode audio: not a regular file");
  EXPECT_EQ(failure_text(decode_wav_channels(scratch_.path())), "Failed to decode audio: Is a directory (os error 21)");
}

// Files are read in blocks of whole frames, kBlockSamples samples or one
// frame if that is more: blocks must join without a seam in every sample
// format, mixed to mono and per channel alike.
TEST_F(DecodeAudioTest, RecordingsOfSeveralReadBlocksDecodeLikeOneWholeRead) {
  constexpr std::size_t kFrames = kBlockSamples + 7;  // two blocks and more
  struct Case {
    const char* name;
    WavSpec spec;
    // Given per case because the wide files need few frames: with 5000 or 40000 channels, kFrames
    // frames would make huge files.
    std::size_t frames;
  };
  const std::vector<Case> cases = {
      {"16-bit stereo", {.channels = 2}, kFrames},
      {"24-bit, three channels", {.channels = 3, .bits = 24}, kFrames},
      {"8-bit stereo", {.channels = 2, .bits = 8}, kFrames},
      {"32-bit integer mono", {.bits = 32}, kFrames},
      {"float stereo", {.format_tag = 3, .channels = 2, .bits = 32}, kFrames},
      {"8-bit, a frame a block", {.channels = 40000, .bits = 8}, 3},
      {"16-bit, a few frames a block", {.channels = 5000}, 29},
  };
  // One generator runs through all cases, so adding or moving a case changes the data of those
  // after it.
  std::mt19937 random(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t frames = c.frames;
    const std::size_t samples = frames * c.spec.channels;
    std::string data;
    if (c.spec.format_tag == 3) {
      // Values are drawn as floats here because random bytes could spell a NaN or an infinity,
      // which decoding refuses.
      std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
      std::vector<float> values(samples);
      for (float& value : values) value = uniform(random);
      data = testing::float32(values);
    } else {
      // Drawn as int and then narrowed, since the standard distribution is not defined for
      // character types.
      std::uniform_int_distribution<int> any_byte(0, 255);
      for (std::size_t byte = 0; byte < samples * c.spec.bits / 8; ++byte)
        data.push_back(static_cast<char>(any_byte(random)));
    }
    const std::string file = wav_file(c.spec, data);

    // The reference: every sample at once through the reader, integers divided by 2^(bits - 1).
    const auto reader = WavReader::from_bytes(as_bytes(file));
    ASSERT_TRUE(reader) << failure_text(reader);
    std::vector<float> interleaved;
    if (c.spec.format_tag == 3) {
      const auto floats = testing::whole_float_samples(*reader);
      ASSERT_TRUE(floats) << failure_text(floats);
      interleaved = *floats;
    } else {
      const auto integers = testing::whole_integer_samples(*reader);
      ASSERT_TRUE(integers) << failure_text(integers);
      // 128 for 8 bits, 32768 for 16 and 2147483648 for 32. The shift is done in 64 bits, as the
      // last of these does not fit a signed 32-bit integer.
      const float full_scale = static_cast<float>(std::uint64_t{1} << (c.spec.bits - 1));
      for (const std::int32_t value : *integers) interleaved.push_back(static_cast<float>(value) / full_scale);
    }
    std::vector<float> mono(frames);
    std::vector<std::vector<float>> channels(c.spec.channels, std::vector<float>(frames));
    for (std::size_t frame = 0; frame < frames; ++frame) {
      float sum = 0.0f;
      for (std::size_t channel = 0; channel < c.spec.channels; ++channel) {
        // Added in channel order and in float: rounding depends on the order of the additions, and
        // the mix is compared bit by bit.
        sum += interleaved[frame * c.spec.channels + channel];
        channels[channel][frame] = interleaved[frame * c.spec.channels + channel];
      }
      mono[frame] = sum / static_cast<float>(c.spec.channels);
    }

    // The case name becomes the file name, so it may not contain a slash.
    const AudioInput input = scratch_.write(std::string(c.name) + ".wav", file);
    const auto decoded = decode_audio_input(input);
    ASSERT_TRUE(decoded) << failure_text(decoded);
    EXPECT_EQ(bits_of(decoded->samples), bits_of(mono));
    const auto apart = decode_wav_channels(std::get<std::filesystem::path>(input));
    ASSERT_TRUE(apart) << failure_text(apart);
    // Asserted before the loop, which indexes the decoded channels by the expected count.
    ASSERT_EQ(apart->channels.size(), channels.size());
    for (std::size_t channel = 0; channel < channels.size(); ++channel) {
      EXPECT_EQ(bits_of(apart->channels[channel]), bits_of(channels[channel])) << "channel " << channel;
    }
  }
}

TEST_F(DecodeAudioTest, FileChannelsAreResampledApart) {
  std::vector<std::int16_t> frames;
  for (int frame = 0; frame < 5000; ++frame) {
    // Two unlike signals, a slow sine and a ramp from -150 to 149, so that swapped or mixed
    // channels cannot pass.
    frames.push_back(static_cast<std::int16_t>(8000 * std::sin(frame * 0.01)));
    frames.push_back(static_cast<std::int16_t>(frame % 300 - 150));
  }
  const AudioInput stereo = wav({.channels = 2, .sample_rate = 48000}, pcm16(frames));
  const auto decoded = decode_wav_channels(std::get<std::filesystem::path>(stereo));
  ASSERT_TRUE(decoded) << failure_text(decoded);
  // Two ways to one result: the file converted from 48000 to 16000 Hz in one go, and each decoded
  // channel resampled by itself as a whole. Equal bits mean that neither reading in pieces nor the
  // other channel leaves a trace.
  const auto loaded = testing::converted_channels(stereo, 16000);
  ASSERT_TRUE(loaded) << failure_text(loaded);
  ASSERT_EQ(loaded->size(), 2u);
  for (std::size_t channel = 0; channel < 2; ++channel) {
    const auto resampled = testing::resample_sinc(decoded->channels[channel], 48000, 16000);
    ASSERT_TRUE(resampled) << failure_text(resampled);
    EXPECT_EQ(bits_of((*loaded)[channel]), bits_of(*resampled)) << "channel " << channel;
  }
}

// A data chunk declaring 0 bytes is a recorder that never wrote its size
// back: its samples follow, and are never walked as chunks, whatever they
// spell. Every road reads it as a recording of no samples.
TEST_F(DecodeAudioTest, SamplesAfterADataChunkDeclaringNoBytesAreNotWalked) {
  // The samples spell a complete chunk: the tag, a size of 16 (the 16-bit values 16 and 0, low
  // half first) and eight samples of two bytes. A walk that went on behind the empty data chunk
  // would find a second one here.
  const std::string spelling_data = "data" + pcm16({16, 0}) + pcm16(std::vector<std::int16_t>(8, 7));
  const std::string file = wav_file({.declared_data_bytes = 0}, spelling_data);
  const AudioInput input = scratch_.write("unfinished.wav", file);
  const std::filesystem::path& path = std::get<std::filesystem::path>(input);
  // Turns a result into one comparable text, either the count or the failure, so roads with
  // different result types fit one table.
  const auto samples = [](const auto& result, const auto& count) -> std::string {
    return result ? std::to_string(count(*result)) + " samples" : failure_text(result);
  };
  struct Road {
    const char* name;
    std::function<std::string()> outcome;
  };
  // The lambdas refer to the locals above and run in the loop at the end of this test, while those
  // are still alive.
  const std::vector<Road> roads = {
      {"header in memory",
       [&] { return samples(WavReader::from_bytes(as_bytes(file)), [](const auto& r) { return r.held_samples(); }); }},
      {"header of the file",
       [&] { return samples(WavReader::open(path), [](const auto& r) { return r.held_samples(); }); }},
      {"declaration",
       [&] {
         const auto declared = WavReader::declaration(path);
         return declared ? std::to_string(declared->header.total_samples) + " samples" : "no declaration";
       }},
      {"mono", [&] { return samples(decode_audio_input(input), [](const auto& d) { return d.samples.size(); }); }},
      {"channels",
       [&] { return samples(decode_wav_channels(path), [](const auto& d) { return d.channels.front().size(); }); }},
      {"mono at the model's rate",
       [&] { return samples(load_audio_at_sample_rate(input, 8000), [](const auto& d) { return d.samples.size(); }); }},
      {"channels at the model's rate",
       [&] {
         return samples(testing::converted_channels(input, 8000), [](const auto& c) { return c.front().size(); });
       }},
  };
  for (const Road& road : roads) EXPECT_EQ(road.outcome(), "0 samples") << road.name;
}

// The chunk walk is bounded: a file of more chunks than any recording
// carries is refused, and the walk asks the stop scope as it reads on.
TEST(WavReader, WalksABoundedNumberOfChunksAndHearsAStop) {
  const std::string good = wav_file({}, pcm16({1, 2}));
  // `good` is the RIFF header (12 bytes), the fmt chunk (24) and the data chunk.
  const auto with_chunks_before_data = [&](std::size_t count, std::size_t body) {
    // Both body lengths used, 0 and 1024, are even, so no padding byte is needed between the
    // chunks.
    std::string chunks;
    for (std::size_t index = 0; index < count; ++index) {
      chunks += "junk";
      testing::put_u32(chunks, static_cast<std::uint32_t>(body));
      chunks += std::string(body, '\0');
    }
    return as_bytes(good.substr(0, 36) + chunks + good.substr(36));
  };
  // The fmt and the data chunk count too: 1022 + 2 is exactly the 1024 allowed, and one chunk more
  // is refused.
  EXPECT_EQ(failure_text(WavReader::from_bytes(with_chunks_before_data(1022, 0))), "<ok>");
  EXPECT_EQ(failure_text(WavReader::from_bytes(with_chunks_before_data(1023, 0))),
            "Failed to decode audio: WAV file in memory has more than 1024 chunks");
  // 1000 chunks of 1 KiB: the walk reads window after window.
  const std::vector<std::uint8_t> long_walk = with_chunks_before_data(1000, 1024);
  // Installed only now, after the two walks above, so that the count belongs to the long walk
  // alone.
  const testing::ScopedStopAtAsk stop(3);
  EXPECT_EQ(failure_text(WavReader::from_bytes(long_walk)), stopped_error().display());
  // Exactly three: the walk asks more than once while it reads, and ends at the ask that says stop
  // instead of asking again.
  EXPECT_EQ(stop.asks(), 3U);
}

// Under a low address-space limit, a header that claims gigabytes must be
// refused before anything is sized from it.
[[noreturn]] void exit_zero_if_matching(const std::function<std::string()>& attempt, const std::string& expected) {
  // 768 MiB, as both the soft and the hard limit.
  constexpr rlimit kLimit{std::uint64_t{768} << 20, std::uint64_t{768} << 20};
  setrlimit(RLIMIT_AS, &kLimit);
  std::exit(attempt() == expected ? 0 : 1);
}

// Reports just the exit status. To see the text a failing attempt gave, call the attempt outside
// this helper.
void expect_refused_under_low_memory(const std::function<std::string()>& attempt, const std::string& expected) {
  EXPECT_EXIT(exit_zero_if_matching(attempt, expected), ::testing::ExitedWithCode(0), "");
}

TEST_F(DecodeAudioTest, HeadersClaimingHugeSizesAreRefusedBeforeAllocating) {
  // About 4 GiB of 16-bit data claimed by a 100-byte file.
  std::string tiny = wav_file({.declared_data_bytes = 0xFFFFFFF0u}, std::string(56, '\1'));
  // 44 bytes of headers and 56 of data. The claim of 0xFFFFFFF0 bytes is more than five times the
  // address space allowed, so a buffer of the declared size could not be had.
  ASSERT_EQ(tiny.size(), 100u);
  const AudioInput claiming = scratch_.write("claiming.wav", tiny);
  expect_refused_under_low_memory([&] { return failure_text(load_audio_at_sample_rate(claiming, 16000)); },
                                  "Failed to decode audio: WAV data read: unexpected end of file");

  // 1 MB of real data at 1 Hz asks for 2^19 x 16000 output samples, mixed or
  // channel by channel: one text, naming the file, from its header.
  const AudioInput one_hertz = wav({.sample_rate = 1}, std::string(1 << 20, '\0'));
  const std::string too_long = "Failed to decode audio: WAV file " +
                               path_display(std::get<std::filesystem::path>(one_hertz)) +
                               ": 524288 samples at 1 Hz become 8388608000 samples at 16000 Hz, more than the limit "
                               "of 1073741824 samples a channel";
  expect_refused_under_low_memory([&] { return failure_text(load_audio_at_sample_rate(one_hertz, 16000)); }, too_long);
  expect_refused_under_low_memory([&] { return failure_text(testing::converted_channels(one_hertz, 16000)); },
                                  too_long);

  // Near 2^32 Hz the FFT resampler's chunk alone would be gigabytes.
  struct NearMaximum {
    std::uint32_t rate;
    const char* refusal;
  };
  // The chunk in the text is the input rate divided by its greatest common divisor with 16000.
  // 4294967291 shares none, so the chunk is the rate itself; 4294967295 shares 5, which gives
  // 858993459.
  for (const NearMaximum near : {
           NearMaximum{4294967291u,
                       "Failed to resample audio: a recording at 4294967291 Hz cannot be converted to 16000 Hz: the "
                       "resampler chunk of 4294967291 frames exceeds the limit of 4194304"},
           NearMaximum{4294967295u,
                       "Failed to resample audio: a recording at 4294967295 Hz cannot be converted to 16000 Hz: the "
                       "resampler chunk of 858993459 frames exceeds the limit of 4194304"},
       }) {
    // A hundred samples would shrink to next to nothing at 16000 Hz, so the limit on output length
    // plays no part and the resampler's own limit has to refuse.
    const AudioInput near_max_rate = wav({.sample_rate = near.rate}, pcm16(std::vector<std::int16_t>(100, 1)));
    expect_refused_under_low_memory([&] { return failure_text(load_audio_at_sample_rate(near_max_rate, 16000)); },
                                    near.refusal);
  }
}

}  // namespace
}  // namespace quorvel::audio
