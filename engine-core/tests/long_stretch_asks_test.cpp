// The drawing and encoding of a long recording's or a large image's layers
// ask the stop scope all along: the work between two asks, counted in pages
// of memory touched for the first time, is a block's, never a layer's.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "pages_between_asks.h"
#include "quorvel/core/image/image_encode.h"
#include "quorvel/viz/audio_layers.h"
#include "quorvel/viz/mel_image.h"

namespace quorvel {
namespace {

using testing::most_pages_between_asks;

// 4 MiB: a few blocks of work, a quarter of each input's layers below.
constexpr std::uint64_t kMostPagesBetweenAsks = 1024;

// 16 MiB of RGBA pixels, and as many dB values.
constexpr std::uint32_t kFrames = 131072;
constexpr std::uint32_t kBands = 32;

RgbaImage noise(std::uint32_t width, std::uint32_t height) {
  std::mt19937 random(53);
  RgbaImage image{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
  for (std::uint8_t& value : image.pixels) value = static_cast<std::uint8_t>(random());
  return image;
}

TEST(LongStretchAsks, LayersOfALongRecordingAskBetweenBlocks) {
  const std::vector<float> decibels(std::size_t{kFrames} * kBands, -40.0F);
  const RgbaImage spectrogram = viz::decibels_to_grey_image(decibels, kBands, kFrames, 80.0F).value();
  const std::vector<AudioSegment> segments = {{0.0F, 1000.0F, 0.95F, {}}, {1000.0F, 2000.0F, 0.5F, {}}};
  const std::vector<AudioRange> ranges = {{std::nullopt, 0.0F, 1500.0F, 0.95F}};
  const RgbaImage photo = noise(2048, 2048);
  struct Case {
    std::string name;
    std::function<bool()> work;  // true when it made what it should
  };
  const Case cases[] = {
      {"grey image", [&] { return viz::decibels_to_grey_image(decibels, kBands, kFrames, 80.0F).has_value(); }},
      {"every audio layer",
       [&] {
         const auto layers = viz::render_audio_layers(spectrogram, segments, std::span<const AudioRange>(ranges),
                                                      2000.0F, {3.0F, 1.0F, true, true});
         return layers.has_value() && layers->size() == 5;
       }},
      {"PNG of a photo that hardly compresses", [&] { return image::encode_png(photo).has_value(); }},
      {"JPEG of a photo that hardly compresses", [&] { return image::encode_jpeg(photo, 95).has_value(); }},
  };
  for (const Case& c : cases) {
    bool made = false;
    const std::uint64_t pages = most_pages_between_asks([&] { made = c.work(); });
    EXPECT_TRUE(made) << c.name;
    EXPECT_LE(pages, kMostPagesBetweenAsks) << c.name;
  }
}

}  // namespace
}  // namespace quorvel
