/*
 * Checks the blank inputs built from a model manifest for warming up: a black RGB picture for
 * image models and silence for audio models. The manifest alone decides the size, so the tests
 * fill in a few of its fields and compare dimensions, sample counts and rates exactly. Manifests
 * that cannot give an input must be refused with an error naming the model.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/gpu/trt/warmup/canned_input.h"

namespace quorvel::trt {
namespace {

// Without a duration the strategy keeps its default, which is how the cases below express a model
// with no window.
ModelManifest audio_manifest(PreprocessMethod method, std::optional<float> segment_duration_s) {
  ModelManifest manifest;
  manifest.id = "audio";
  manifest.preprocess_method = std::move(method);
  if (segment_duration_s) manifest.strategy.settings = strategy::SlidingWindow{*segment_duration_s, 1.0f};
  return manifest;
}

PreprocessMethod mel(std::uint32_t rate) {
  preprocess::MelSpectrogram method;
  method.sample_rate = rate;
  return {method};
}
PreprocessMethod pcen(std::uint32_t rate) {
  preprocess::PcenSpectrogram method;
  method.config.sample_rate = rate;
  return {method};
}

TEST(CannedInputTest, BlackImageOfTheManifestSize) {
  ModelManifest manifest;
  manifest.id = "detector";
  manifest.preprocess_method.settings = preprocess::Letterbox{};
  manifest.input_size = UnsignedPair{640, 480};
  Result<ImageInput> image = canned_image_input(manifest);
  ASSERT_TRUE(image);
  const auto* raw = std::get_if<RawImage>(&*image);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(raw->width, 640u);
  EXPECT_EQ(raw->height, 480u);
  EXPECT_EQ(raw->stride, 1920u);
  EXPECT_EQ(raw->format, PixelFormat::Rgb);
  EXPECT_EQ(raw->data, std::vector<std::uint8_t>(1920 * 480, 0));
}

TEST(CannedInputTest, ImageRefusals) {
  ModelManifest manifest;
  manifest.id = "detector";
  Result<ImageInput> missing = canned_image_input(manifest);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Invalid manifest: manifest 'detector' missing input_size");

  // Three bytes per pixel make 1431655766 * 3 = 4294967298, just past the 32-bit maximum of
  // 4294967295. One pixel less gives exactly that maximum and is accepted below. The height of 0
  // keeps the widest picture from needing a buffer of 4 GiB per row.
  manifest.input_size = UnsignedPair{1431655766, 0};
  Result<ImageInput> too_wide = canned_image_input(manifest);
  ASSERT_FALSE(too_wide);
  EXPECT_EQ(too_wide.error().display(), "Invalid manifest: manifest 'detector' input width overflows RGB stride");

  manifest.input_size = UnsignedPair{1431655765, 0};
  Result<ImageInput> widest = canned_image_input(manifest);
  ASSERT_TRUE(widest);
  EXPECT_EQ(std::get<RawImage>(*widest).stride, 4294967295u);
}

struct AudioCase {
  std::string name;
  ModelManifest manifest;
  std::size_t samples;
  std::uint32_t rate;
};

TEST(CannedInputTest, SilenceLengthByPreprocessingMethod) {
  // With a window the length is duration times rate: 3 s * 32000 = 96000. For mel the floor is 1
  // ms, so 0.0001 s (3.2 samples) becomes 32 and NaN at 16000 Hz becomes 16; with no window it is
  // one second. Raw audio takes its own sample count, raised from 0 to 1. PCEN defaults to half a
  // second (22050 / 2 = 11025), rounds 0.5 * 3 = 1.5 up to 2, and has a floor of one sample, which
  // the negative window reaches.
  const std::vector<AudioCase> cases = {
      {"mel, 3 s window", audio_manifest(mel(32000), 3.0f), 96000, 32000},
      {"mel, tiny window raised to 1 ms", audio_manifest(mel(32000), 0.0001f), 32, 32000},
      {"mel, no window", audio_manifest(mel(16000), std::nullopt), 16000, 16000},
      {"mel, NaN window", audio_manifest(mel(16000), std::numeric_limits<float>::quiet_NaN()), 16, 16000},
      {"raw audio", audio_manifest({preprocess::RawAudio{48000, 144000, false}}, std::nullopt), 144000, 48000},
      {"raw audio, no window", audio_manifest({preprocess::RawAudio{48000, 0, false}}, std::nullopt), 1, 48000},
      {"pcen, no window", audio_manifest(pcen(22050), std::nullopt), 11025, 22050},
      {"pcen, window rounds half away", audio_manifest(pcen(3), 0.5f), 2, 3},
      {"pcen, negative window", audio_manifest(pcen(22050), -1.0f), 1, 22050},
  };
  for (const AudioCase& audio_case : cases) {
    Result<AudioInput> input = canned_audio_input(audio_case.manifest);
    ASSERT_TRUE(input) << audio_case.name;
    const auto* samples = std::get_if<AudioSamples>(&*input);
    ASSERT_NE(samples, nullptr) << audio_case.name;
    EXPECT_EQ(samples->samples, std::vector<float>(audio_case.samples, 0.0f)) << audio_case.name;
    EXPECT_EQ(samples->sample_rate, audio_case.rate) << audio_case.name;
  }
}

TEST(CannedInputTest, ImageModelHasNoCannedAudio) {
  ModelManifest manifest;
  manifest.id = "classifier";
  // An image method has no sample rate to derive a length from, so the audio builder refuses it
  // and names the method in the message.
  manifest.preprocess_method.settings = preprocess::ResizeCrop{};
  Result<AudioInput> refused = canned_audio_input(manifest);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "Invalid manifest: manifest 'classifier' is not an audio model (preprocess=resize_crop)");
}

}  // namespace
}  // namespace quorvel::trt
