// Audio layers: colour map, grey spectrogram, slots, heat, lanes, ranges and
// the layer stack.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "quorvel/viz/audio_heatmap.h"
#include "quorvel/viz/audio_layers.h"
#include "quorvel/viz/audio_slots.h"
#include "quorvel/viz/inferno.h"
#include "quorvel/viz/mel_image.h"
#include "quorvel/viz/range_overlay.h"
#include "quorvel/viz/window_lanes.h"

namespace quorvel::viz {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The pixels are opaque, so the expected values below need to blend only the colour channels.
RgbaImage grey(std::uint32_t width, std::uint32_t height, std::uint8_t level) {
  RgbaImage image{width, height, {}};
  for (std::size_t pixel = 0; pixel < std::size_t{width} * height; ++pixel) {
    image.pixels.insert(image.pixels.end(), {level, level, level, 255});
  }
  return image;
}

// The coordinates are not checked against the image, so callers have to stay inside it.
std::array<std::uint8_t, 4> pixel_at(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* pixel = image.pixels.data() + image.offset(x, y);
  return {pixel[0], pixel[1], pixel[2], pixel[3]};
}

// The fourth field stays empty, both in the inputs and in the expected slots, so equality depends
// on the times and the confidence.
AudioSegment segment(float start, float end, float confidence) { return {start, end, confidence, {}}; }

TEST(InfernoTest, StopsInterpolationAndClamping) {
  // Between two stops each channel is interpolated and rounded: 0.125 lies halfway between the
  // stops at 0 and 0.25, so red is 87 / 2 = 43.5, rounded to 44. Values outside 0 to 1 take the
  // nearest end, and NaN takes the last stop.
  const std::pair<float, Rgb> cases[] = {
      {0.0F, {0, 0, 4}},        {0.25F, {87, 16, 110}}, {0.125F, {44, 8, 57}},   {0.5F, {188, 55, 84}},
      {1.0F, {252, 255, 164}},  {-1.0F, {0, 0, 4}},     {2.0F, {252, 255, 164}}, {kNaN, {252, 255, 164}},
      {0.875F, {251, 199, 87}},  // halfway between the last two stops: 250.5, 198.5, 86.5 round away from zero
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(inferno(value), expected) << value;
}

TEST(MelImageTest, GreyLevelsWithBandZeroAtTheBottom) {
  // Band 0: 0 dB, -40 dB; band 1: -80 dB, -100 dB.
  const std::vector<float> decibels = {0.0F, -40.0F, -80.0F, -100.0F};
  // The 80 dB range puts 0 dB at 255 and both -80 dB and -100 dB at 0. Band 1 fills the top row,
  // so the top is black. The level of -40 dB is 157 and not the linear 127, so the curve lifts the
  // middle tones.
  const RgbaImage image = decibels_to_grey_image(decibels, 2, 2, 80.0F).value();
  const RgbaImage expected{2, 2, {0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255, 255, 157, 157, 157, 255}};
  EXPECT_EQ(image, expected);
}

TEST(AudioSlotsTest, MeanConfidencePerCoveredSlot) {
  // One call and the slots it has to return. Slots that no segment covers are left out, so the
  // results can be shorter than the duration.
  struct Case {
    std::string name;
    std::vector<AudioSegment> segments;
    float duration_s;
    float stride_s;
    std::vector<AudioSegment> slots;
  };
  // These overlap from 2 to 3 seconds, where the slot gets (0.2 + 0.6) / 2 = 0.4. The slots after
  // 5 seconds are missing from the result because nothing covers them.
  const std::vector<AudioSegment> two = {segment(0, 3, 0.2F), segment(2, 5, 0.6F)};
  const Case cases[] = {
      {"overlapping segments",
       two,
       10,
       1,
       {segment(0, 1, 0.2F), segment(1, 2, 0.2F), segment(2, 3, 0.4F), segment(3, 4, 0.6F), segment(4, 5, 0.6F)}},
      {"last slot ends at the duration",
       {segment(0, 2.5F, 0.5F)},
       2.5F,
       1,
       {segment(0, 1, 0.5F), segment(1, 2, 0.5F), segment(2, 2.5F, 0.5F)}},
      {"undrawable segments skipped",
       {segment(kNaN, 1, 0.5F), segment(1, 1, 0.5F), segment(0, kInf, 0.5F), segment(0, 1, kNaN), segment(1, 2, 0.3F)},
       3,
       1,
       {segment(1, 2, 0.3F)}},
      {"segment past the end", {segment(2, 9, 0.5F)}, 3, 1, {segment(2, 3, 0.5F)}},
      {"zero duration", two, 0, 1, {}},
      {"zero stride", two, 10, 0, {}},
      {"NaN stride", two, 10, kNaN, {}},
      {"over a million slots", two, 10, 0.000001F, {}},
      {"no segments", {}, 10, 1, {}},
  };
  for (const Case& c : cases) {
    // Unusable durations and strides give an empty list, not an error. The smallest stride would
    // need about ten million slots for 10 seconds, so it is refused before they are built.
    EXPECT_EQ(segments_to_overlap_mean_slots(c.segments, c.duration_s, c.stride_s), c.slots) << c.name;
  }
}

TEST(AudioHeatmapTest, PaintsColumnsAtOrAboveOnePercent) {
  const RgbaImage spectrogram = grey(10, 3, 100);
  // Ten columns cover ten seconds, so each column is one second. The first segment's confidence of
  // 0.5 percent is too low to paint column 0, and the second segment fills columns 5 to 9.
  const std::vector<AudioSegment> segments = {segment(0, 1, 0.005F), segment(5, 10, 1.0F)};
  HeatmapOpts plain;
  // With smoothing off, the edge between columns 4 and 5 stays sharp and can be checked exactly.
  plain.smoothing_window = 0;
  const RgbaImage heat = render_audio_heatmap(spectrogram, segments, plain, 10).value();
  // 100 · 55/255 + colour · 200/255, truncated.
  const std::array<std::uint8_t, 4> painted = {219, 221, 150, 255};
  for (std::uint32_t row = 0; row < 3; ++row) {
    EXPECT_EQ(pixel_at(heat, 0, row), pixel_at(spectrogram, 0, row));
    EXPECT_EQ(pixel_at(heat, 4, row), pixel_at(spectrogram, 4, row));
    EXPECT_EQ(pixel_at(heat, 5, row), painted);
    EXPECT_EQ(pixel_at(heat, 9, row), painted);
  }
}

TEST(AudioHeatmapTest, SmoothingAveragesNeighbouringColumns) {
  // Width 100: half-width 100 / 50 = 2. One pass over a single painted column
  // spreads it to 5 columns at a fifth of its value (0.2 each).
  const RgbaImage spectrogram = grey(100, 1, 0);
  const std::vector<AudioSegment> segments = {segment(50, 51, 1.0F)};
  HeatmapOpts once;
  once.smoothing_passes = 1;
  const RgbaImage heat = render_audio_heatmap(spectrogram, segments, once, 100).value();
  // The smoothed value 0.2 sets both the colour and the opacity, which is 0.2 × 200 / 255, or
  // about 0.157. The background is black, so the blend reduces to colour times opacity.
  const Rgb color = inferno(0.2F);
  const float opacity = 0.2F * 200.0F / 255.0F;
  const auto blended = [&](std::size_t channel) { return static_cast<std::uint8_t>(color[channel] * opacity); };
  const std::array<std::uint8_t, 4> painted = {blended(0), blended(1), blended(2), 255};
  for (std::uint32_t column = 48; column <= 52; ++column) EXPECT_EQ(pixel_at(heat, column, 0), painted) << column;
  // Columns 47 and 53 lie just outside the reach of 50 ± 2 and have to stay black.
  EXPECT_EQ(pixel_at(heat, 47, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(pixel_at(heat, 53, 0), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
}

TEST(AudioHeatmapTest, InvalidOptionsLeaveTheImage) {
  const RgbaImage spectrogram = grey(10, 2, 100);
  // Full confidence over the whole width means that any painting at all would change the picture,
  // so an unchanged picture shows that the options were refused.
  const std::vector<AudioSegment> segments = {segment(0, 10, 1.0F)};
  std::vector<std::pair<std::string, HeatmapOpts>> cases;
  // Each case starts from the default options and spoils a single setting, so a case cannot pass
  // because of some other fault.
  const auto add = [&](std::string name, void (*change)(HeatmapOpts&)) {
    HeatmapOpts options;
    change(options);
    cases.emplace_back(std::move(name), options);
  };
  // One more than the maximum of 200 that the blends above are computed with.
  add("min above max", [](HeatmapOpts& o) { o.min_alpha = 201; });
  add("threshold above 1", [](HeatmapOpts& o) { o.threshold = 1.5F; });
  add("NaN threshold", [](HeatmapOpts& o) { o.threshold = kNaN; });
  add("zero gamma", [](HeatmapOpts& o) { o.alpha_gamma = 0.0F; });
  add("zero exponent", [](HeatmapOpts& o) { o.emphasis = PowEmphasis{0.0F}; });
  add("zero steepness", [](HeatmapOpts& o) { o.emphasis = SigmoidEmphasis{0.5F, 0.0F}; });
  add("infinite midpoint", [](HeatmapOpts& o) { o.emphasis = SigmoidEmphasis{kInf, 1.0F}; });
  for (const auto& [name, options] : cases) {
    EXPECT_EQ(render_audio_heatmap(spectrogram, segments, options, 10).value(), spectrogram) << name;
  }
  EXPECT_EQ(render_audio_heatmap(spectrogram, segments, HeatmapOpts{}, kNaN).value(), spectrogram) << "NaN duration";
}

TEST(WindowLanesTest, LaneCountFromWindowAndStride) {
  // The count is the window divided by the stride, rounded up: 2.5 / 1 gives 3. It is held between
  // 1 and 128. NaN, a zero stride and an infinite window give 1, so infinity is not simply capped
  // at 128.
  const std::tuple<float, float, std::uint32_t> cases[] = {
      {3, 1, 3}, {1, 1, 1}, {1000, 1, 128}, {2.5F, 1, 3}, {0.5F, 1, 1}, {kNaN, 1, 1}, {3, 0, 1}, {kInf, 1, 1},
  };
  for (const auto& [window, stride, lanes] : cases) {
    EXPECT_EQ(window_lane_count(window, stride), lanes) << window << " / " << stride;
  }
}

TEST(WindowLanesTest, SegmentsCycleThroughTheLanes) {
  // Rows 0-99 image, 100 separator, lanes at 101-102, 105-106, 109-110.
  const RgbaImage image = grey(10, 100, 100);
  // The lane is the position in this list modulo 3. The segment with the NaN start is not drawn
  // but still uses up position 2, so the last one has position 3 and returns to lane 0.
  const std::vector<AudioSegment> segments = {segment(0, 2, 0.0F), segment(2, 4, 1.0F), segment(kNaN, 6, 1.0F),
                                              segment(6, 8, 0.25F)};
  WindowLaneOpts options;
  options.lanes = 3;
  options.separator_color = {9, 9, 9};
  const RgbaImage strip = render_window_lanes(image, segments, options, 10).value();
  ASSERT_EQ(strip.width, 10u);
  // 100 image rows, 1 separator row, 3 lanes of 2 rows and 2 gaps of 2 rows make 111.
  ASSERT_EQ(strip.height, 111u);

  RgbaImage expected = image;
  expected.height = 111;
  // Adds the separator and an opaque black strip below the copied image. The bars are painted over
  // it afterwards.
  for (std::uint32_t row = 100; row < 111; ++row) {
    for (std::uint32_t column = 0; column < 10; ++column) {
      const bool separator = row == 100;
      expected.pixels.insert(expected.pixels.end(), {std::uint8_t(separator ? 9 : 0), std::uint8_t(separator ? 9 : 0),
                                                     std::uint8_t(separator ? 9 : 0), 255});
    }
  }
  // Paints one expected bar of 2 rows by 2 columns. Each segment lasts 2 seconds at one column per
  // second, which gives the width. Only three channels are copied, so alpha stays at 255.
  const auto bar = [&](std::uint32_t first_row, std::uint32_t first_column, Rgb color) {
    for (std::uint32_t row = first_row; row < first_row + 2; ++row) {
      for (std::uint32_t column = first_column; column < first_column + 2; ++column) {
        std::copy(color.begin(), color.end(),
                  expected.pixels.begin() + static_cast<long>(expected.offset(column, row)));
      }
    }
  };
  bar(101, 0, inferno(0.0F));   // segment 0, lane 0
  bar(105, 2, inferno(1.0F));   // segment 1, lane 1
  bar(101, 6, inferno(0.25F));  // segment 3, lane 0 again (segment 2 counts but is not drawn)
  EXPECT_EQ(strip, expected);
}

TEST(RangeOverlayTest, WholeRecordingRange) {
  const RgbaImage image = grey(10, 8, 0);
  const std::vector<AudioRange> ranges = {{std::nullopt, 0, 5, 1.0F}};
  const RgbaImage overlay = render_range_overlay(image, ranges, RangeOverlayOpts{}, 5).value();
  // Lines: 255 · 220/255 = 220 (truncated 219.99..); band over a line: blended twice.
  const std::uint8_t line = static_cast<std::uint8_t>(255.0F * (220.0F / 255.0F));
  // The line keeps 35/255 of its level, about 30, and the band adds about 220, which gives 250
  // after truncation.
  const std::uint8_t twice = static_cast<std::uint8_t>(line * (1.0F - 220.0F / 255.0F) + 255.0F * (220.0F / 255.0F));
  for (std::uint32_t column = 0; column < 10; ++column) {
    // The range covers the whole recording, so its two boundary lines sit at the edges of the
    // picture, each two columns wide.
    const bool on_line = column <= 1 || column >= 8;
    for (std::uint32_t row = 0; row < 8; ++row) {
      // The band starts at row 2, so the top two rows show the lines alone.
      const bool in_band = row >= 2;
      const std::uint8_t cyan = on_line && in_band ? twice : (on_line || in_band ? line : 0);
      EXPECT_EQ(pixel_at(overlay, column, row), (std::array<std::uint8_t, 4>{0, cyan, cyan, 255}))
          << column << ", " << row;
    }
  }
}

TEST(AudioLayersTest, LayerNamesAndWhatEachHolds) {
  const RgbaImage spectrogram = grey(20, 4, 100);
  const std::vector<AudioSegment> segments = {segment(0, 2, 0.9F), segment(1, 3, 0.95F)};
  const std::vector<AudioRange> ranges = {{std::nullopt, 0, 3, 0.9F}};
  struct Case {
    // No value and an empty span mean different things: without a value there is no 04_full layer,
    // while an empty span still produces one. The spans only point into the vector above, which
    // has to outlive the cases.
    std::optional<std::span<const AudioRange>> ranges;
    AudioLayerOpts options;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {std::nullopt, {3, 1, false, false}, {"01_spec", "02_segments", "03_heatmap"}},
      {std::span<const AudioRange>{}, {3, 1, false, false}, {"01_spec", "02_segments", "03_heatmap", "04_full"}},
      {ranges, {3, 1, true, true}, {"01_spec", "02_segments", "02_segments_windows", "03_heatmap", "04_full"}},
  };
  for (const Case& c : cases) {
    const std::vector<AudioLayer> layers = render_audio_layers(spectrogram, segments, c.ranges, 4, c.options).value();
    std::vector<std::string> names;
    for (const AudioLayer& layer : layers) names.push_back(layer.name);
    // Has to be an assertion that stops the test, because the checks below index the layers by
    // position.
    ASSERT_EQ(names, c.names);
    EXPECT_EQ(layers[0].image, spectrogram);
    EXPECT_NE(layers[1].image, spectrogram);
    // Narrower than 50 columns: smoothing has no window, so both heat layers match.
    EXPECT_EQ(layers[1].image, layers[names.size() == 5 ? 3 : 2].image);
    if (c.options.show_windows) {
      // A window of 3 seconds with a stride of 1 gives 3 lanes, so the height is 4 image rows, 1
      // separator, 6 lane rows and 4 gap rows, 15 in all.
      EXPECT_EQ(layers[2].image.height, 4u + 1 + 3 * 2 + 2 * 2);
    }
    if (c.ranges) {
      // The last layer is the range overlay drawn on the layer before it, the heat map, and not on
      // the plain spectrogram.
      EXPECT_EQ(layers.back().image, render_range_overlay(layers[names.size() - 2].image, *c.ranges, {}, 4).value());
    }
  }
}

TEST(AudioLayersTest, NoSlotsLeaveTheSpectrogram) {
  const RgbaImage spectrogram = grey(20, 4, 100);
  const std::vector<AudioSegment> segments = {segment(0, 2, 0.9F)};
  // Neither a zero nor a NaN duration can be divided into slots. Both heat layers are still
  // returned, as unchanged copies of the spectrogram, so callers find them at the same positions.
  for (const float duration : {0.0F, kNaN}) {
    const std::vector<AudioLayer> layers =
        render_audio_layers(spectrogram, segments, std::nullopt, duration, {3, 1, true, false}).value();
    EXPECT_EQ(layers[1].image, spectrogram) << duration;
    EXPECT_EQ(layers[2].image, spectrogram) << duration;
  }
}

}  // namespace
}  // namespace quorvel::viz
