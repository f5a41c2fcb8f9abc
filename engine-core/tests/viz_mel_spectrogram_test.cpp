// The grey spectrogram of a recording on disk: its size, where a tone shows,
// errors passed through unchanged, and recordings too long to draw.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "audio_test_support.h"
#include "image_test_support.h"
#include "quorvel/audio/load_audio.h"
#include "quorvel/viz/mel_image.h"
#include "wav_builder.h"

namespace quorvel::viz {
namespace {

using testing::failure_text;

// Uses the default WavSpec, so the samples are stored as 16-bit mono PCM at 16 kHz; returning the
// path lets callers write and name a file in one expression.
std::filesystem::path write_wav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before a caller reads it.
  std::ofstream(path, std::ios::binary) << testing::wav_file({}, testing::pcm16(samples));
  return path;
}

// A 16 kHz tone.
std::vector<std::int16_t> tone(float frequency_hz, std::size_t count) {
  std::vector<std::int16_t> samples(count);
  for (std::size_t index = 0; index < count; ++index) {
    // A peak of 12000 stays well inside the 16-bit range, so the cast cannot overflow.
    samples[index] = static_cast<std::int16_t>(
        std::lround(12000.0 * std::sin(2.0 * std::numbers::pi * frequency_hz * static_cast<double>(index) / 16000.0)));
  }
  return samples;
}

// Only frame length, hop and band count vary between tests; 16000 matches the rate that write_wav
// stores.
audio::AudioPreprocessConfig settings(std::uint32_t n_fft, std::uint32_t hop_length, std::uint32_t n_mels) {
  return {16000, n_fft, hop_length, n_mels, 0.0F, 8000.0F, 80.0F, false};
}

TEST(MelSpectrogramImageTest, ToneBrightestInItsBand) {
  const testing::ScratchFolder scratch;
  const auto path = write_wav(scratch.path() / "tone.wav", tone(4000.0F, 8000));
  const Result<RgbaImage> image = render_mel_spectrogram(path, settings(512, 256, 16));
  ASSERT_TRUE(image.has_value()) << failure_text(image);
  // (8000 - 512) / 256 is 29 in integer division, plus the first frame gives 30 columns, so column
  // 10 read below exists.
  EXPECT_EQ(image->width, (8000u - 512) / 256 + 1);
  // Fatal on mismatch, because the loop below indexes 16 rows.
  ASSERT_EQ(image->height, 16u);
  // 4 kHz lies in the upper bands of 0-8 kHz on the mel scale, so above the
  // middle row (band 0 is the bottom row); the loudest band is white.
  std::uint32_t brightest_row = 0;
  for (std::uint32_t row = 0; row < 16; ++row) {
    // The strict comparison keeps the upper row when two are equally bright.
    if (image->pixels[image->offset(10, row)] > image->pixels[image->offset(10, brightest_row)]) brightest_row = row;
  }
  EXPECT_LT(brightest_row, 8u);
  EXPECT_EQ(image->pixels[image->offset(10, brightest_row)], 255);
}

TEST(MelSpectrogramImageTest, LoadingErrorsComeBackUnchanged) {
  const testing::ScratchFolder scratch;
  const auto tone_file = write_wav(scratch.path() / "tone.wav", tone(1000.0F, 4000));
  const std::filesystem::path missing = scratch.path() / "missing.wav";
  const std::pair<std::filesystem::path, audio::AudioPreprocessConfig> cases[] = {
      {missing, settings(512, 256, 16)},
      {tone_file, settings(512, 0, 16)},
      {tone_file, settings(8192, 256, 16)},  // shorter than one frame
  };
  for (const auto& [path, config] : cases) {
    const Result<RgbaImage> image = render_mel_spectrogram(path, config);
    ASSERT_FALSE(image.has_value()) << path;
    // Loading again with the same inputs supplies the expected text; when loading succeeds, the
    // failure must come from the framing step, as with 4000 samples against a frame of 8192.
    if (const auto loaded = audio::load_audio(AudioInput(path), config); !loaded) {
      EXPECT_EQ(image.error().display(), loaded.error().display()) << path;
    } else {
      EXPECT_EQ(failure_text(image), "Audio preprocessing error: Audio segment too short for STFT");
    }
  }
}

TEST(MelSpectrogramImageTest, RefusesMoreThanAMillionColumns) {
  const testing::ScratchFolder scratch;
  // With frames of 2 samples and a hop of 1, 1000002 samples give 1000002 - 2 + 1 = 1000001
  // frames, just one over the limit.
  const auto path = write_wav(scratch.path() / "long.wav", std::vector<std::int16_t>(1'000'002, 100));
  EXPECT_EQ(failure_text(render_mel_spectrogram(path, settings(2, 1, 1))),
            "Audio preprocessing error: spectrogram of 1000001 frames is wider than 1000000 columns");
}

}  // namespace
}  // namespace quorvel::viz
