// What a WAV header tells before the samples are read: the length the loaders
// will give, or nothing whenever only reading the samples can tell.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_test_support.h"
#include "quorvel/audio/decode_audio.h"
#include "quorvel/audio/load_audio.h"
#include "quorvel/audio/wav_reader.h"
#include "quorvel/types/path_text.h"
#include "scratch_dir.h"
#include "wav_builder.h"

namespace quorvel::audio {
namespace {

using testing::failure_text;
using testing::ScratchDir;
using testing::wav_file;
using testing::WavSpec;

TEST(DeclaredLength, IsTheLengthTheLoaderGivesOnEveryPath) {
  struct Case {
    const char* name;
    WavSpec spec;
    std::size_t data_bytes;
    std::uint32_t target;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"equal rates", {.sample_rate = 16000}, 2000, 16000},
      {"block means of a stereo file", {.channels = 2, .sample_rate = 48000}, 4004, 16000},
      {"linear interpolation", {.sample_rate = 8000}, 1998, 16000},
      {"1 Hz by linear interpolation", {.sample_rate = 1}, 6, 16000},
      {"FFT resampler with a kept tail", {.sample_rate = 22050}, 2 * (22050 + 882), 16000},
      {"FFT resampler, 44.1 to 48 kHz", {.sample_rate = 44100}, 10000, 48000},
      {"FFT resampler at 3 Hz", {.sample_rate = 3}, 18, 16000},
      {"24-bit", {.sample_rate = 48000, .bits = 24}, 3 * 1001, 16000},
      {"float stereo", {.format_tag = 3, .channels = 2, .sample_rate = 44100, .bits = 32}, 8 * 777, 16000},
      {"three channels, the last frame incomplete", {.channels = 3, .sample_rate = 16000}, 20, 16000},
  };
  // clang-format on
  const ScratchDir scratch;
  for (const Case& c : cases) {
    const AudioInput input = scratch.write("declared.wav", wav_file(c.spec, std::string(c.data_bytes, '\x01')));
    const auto loaded = load_audio_at_sample_rate(input, c.target);
    ASSERT_TRUE(loaded) << c.name << ": " << failure_text(loaded);
    EXPECT_EQ(declared_length_at_sample_rate(input, c.target), loaded->samples.size()) << c.name;
  }
}

// A file whose first 64 KiB end inside a chunk before the format chunk.
std::string header_past_the_probe() {
  const std::string plain = wav_file({}, testing::pcm16({1, 2, 3}));
  std::string junk = "JUNK";
  testing::put_u32(junk, 70000);
  junk.append(70000, '\0');
  return plain.substr(0, 12) + junk + plain.substr(12);
}

// 35,000 s at 1 Hz, then, past the first 64 KiB, a second format chunk.
std::string second_format_past_the_probe() {
  const std::string plain = wav_file({.sample_rate = 1}, std::string(70000, '\1'));
  return plain + plain.substr(12, 24);
}

TEST(DeclaredLength, TheHeaderIsWalkedAsTheDecoderWalksItWhateverItsLength) {
  const ScratchDir scratch;
  const AudioInput late_header = scratch.write("junk.wav", header_past_the_probe());
  const auto loaded = load_audio_at_sample_rate(late_header, 16000);
  ASSERT_TRUE(loaded) << failure_text(loaded);
  EXPECT_EQ(declared_length_at_sample_rate(late_header, 16000), loaded->samples.size());

  // What the decoder refuses declares nothing, so that no road judges the
  // file by its first format chunk.
  const AudioInput second_format = scratch.write("second_fmt.wav", second_format_past_the_probe());
  EXPECT_EQ(declared_audio(second_format), std::nullopt);
  EXPECT_EQ(failure_text(load_audio_at_sample_rate(second_format, 16000)),
            "Failed to decode audio: WAV file " + path_display(std::get<std::filesystem::path>(second_format)) +
                " has more than one fmt chunk");
}

TEST(DeclaredLength, IsAbsentWhenOnlyTheSamplesCanTell) {
  const ScratchDir scratch;
  struct Case {
    const char* name;
    AudioInput input;
    std::uint32_t target;
  };
  const std::vector<Case> cases = {
      {"samples input", AudioSamples{std::vector<float>(100, 0.0f), 16000}, 16000},
      {"data shorter than declared", scratch.write("short.wav", wav_file({.declared_data_bytes = 1000}, "\1\1")),
       16000},
      {"rate 0", scratch.write("rate0.wav", wav_file({.sample_rate = 0}, "\1\1")), 16000},
      {"target rate 0", scratch.write("plain.wav", wav_file({}, "\1\1")), 0},
      {"not a WAV file", scratch.write("text.wav", "hello"), 16000},
      {"missing file", std::filesystem::path("/nonexistent/recording.wav"), 16000},
      // 2^19 samples at 1 Hz to 16 kHz exceed the bound on a recording.
      {"conversion refused", scratch.write("one_hertz.wav", wav_file({.sample_rate = 1}, std::string(1 << 20, '\0'))),
       16000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(declared_length_at_sample_rate(c.input, c.target), std::nullopt) << c.name;
  }
}

TEST(DeclaredLength, TheHeaderIsReadWithoutTheSamples) {
  const ScratchDir scratch;
  // One hour at 48 kHz, 16-bit mono: 345.6 MB of zeros that take no disk.
  constexpr std::uint32_t kDataBytes = 48000u * 3600u * 2u;
  const std::filesystem::path hour =
      scratch.write("hour.wav", wav_file({.sample_rate = 48000, .declared_data_bytes = kDataBytes}, ""));
  std::filesystem::resize_file(hour, std::filesystem::file_size(hour) + kDataBytes);
  const std::uint64_t before = testing::bytes_read_so_far();
  const std::optional<WavDeclaration> declaration = WavReader::declaration(hour);
  const std::optional<std::uint64_t> length = declared_length_at_sample_rate(hour, 16000);
  EXPECT_LT(testing::bytes_read_so_far() - before, std::uint64_t{1} << 20);
  ASSERT_TRUE(declaration);
  EXPECT_TRUE(declaration->holds_declared_samples);
  EXPECT_EQ(declaration->header.total_samples, 48000u * 3600u);
  EXPECT_EQ(length, 16000u * 3600u);

  // One byte short of its declared data.
  std::filesystem::resize_file(hour, std::filesystem::file_size(hour) - 1);
  const std::optional<WavDeclaration> short_one = WavReader::declaration(hour);
  ASSERT_TRUE(short_one);
  EXPECT_FALSE(short_one->holds_declared_samples);
}

}  // namespace
}  // namespace quorvel::audio
