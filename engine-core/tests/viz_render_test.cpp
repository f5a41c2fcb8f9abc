// The drawing options that the Python layer leaves at their defaults: fills,
// custom colours, thresholds, dot radii, thick outlines, empty images. The
// default drawing is checked end to end on decoded files by the Python tests.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quorvel/viz/render.h"

namespace quorvel::viz {
namespace {

constexpr Rgb kYellow = {255, 255, 0};

// A width × height RGBA image of one grey level, half transparent so that
// drawn pixels show by their alpha too.
RgbaImage grey_image(std::uint32_t width, std::uint32_t height, std::uint8_t level) {
  RgbaImage image{width, height, {}};
  for (std::size_t pixel = 0; pixel < std::size_t{width} * height; ++pixel) {
    image.pixels.insert(image.pixels.end(), {level, level, level, 128});
  }
  return image;
}

void paint(RgbaImage& image, std::uint32_t x, std::uint32_t y, Rgb color) {
  std::uint8_t* pixel = image.pixels.data() + image.offset(x, y);
  pixel[0] = color[0];
  pixel[1] = color[1];
  pixel[2] = color[2];
  pixel[3] = 255;
}

void paint_rect(RgbaImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, Rgb color) {
  for (std::uint32_t y = y0; y <= y1; ++y) {
    for (std::uint32_t x = x0; x <= x1; ++x) paint(image, x, y, color);
  }
}

// The outline of a box: `thickness` rows or columns inward from each edge.
void paint_frame(RgbaImage& image, std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                 std::uint32_t thickness, Rgb color) {
  paint_rect(image, x0, y0, x1, y0 + thickness - 1, color);
  paint_rect(image, x0, y1 - thickness + 1, x1, y1, color);
  paint_rect(image, x0, y0, x0 + thickness - 1, y1, color);
  paint_rect(image, x1 - thickness + 1, y0, x1, y1, color);
}

struct RenderCase {
  std::string name;
  BboxAnnotation annotation;
  RenderOpts options;
  RgbaImage expected;
};

RenderOpts with(void (*change)(RenderOpts&)) {
  RenderOpts options;
  change(options);
  return options;
}

std::vector<RenderCase> render_cases() {
  std::vector<RenderCase> cases;
  const RgbaImage source = grey_image(10, 10, 100);
  const BboxAnnotation box{"dog", {0.2F, 0.2F, 0.7F, 0.7F}, 0.4F};

  {  // Opacity 0.5 quantises to 127/255: round(100 · 128/255 + 255 · 127/255) = 177.
    RgbaImage expected = source;
    paint_rect(expected, 2, 2, 7, 7, {177, 177, 50});
    paint_frame(expected, 2, 2, 7, 7, 2, kYellow);
    cases.push_back({"fill at half opacity", box, with([](RenderOpts& o) { o.fill_alpha = 0.5F; }), expected});
  }
  {  // A NaN opacity fills with nothing but still makes the box opaque.
    RgbaImage expected = source;
    paint_rect(expected, 2, 2, 7, 7, {100, 100, 100});
    paint_frame(expected, 2, 2, 7, 7, 1, kYellow);
    cases.push_back({"NaN fill", box, with([](RenderOpts& o) {
                       o.fill_alpha = std::nanf("");
                       o.line_width = 1;
                     }),
                     expected});
  }
  {
    RgbaImage expected = source;
    paint_frame(expected, 2, 2, 7, 7, 1, {1, 2, 3});
    cases.push_back({"custom colour for the exact label", box, with([](RenderOpts& o) {
                       o.label_colors = {{"dog", {1, 2, 3}}, {"Dog", {9, 9, 9}}};
                       o.line_width = 1;
                     }),
                     expected});
  }
  cases.push_back({"below the minimum confidence", box, with([](RenderOpts& o) { o.min_confidence = 0.5F; }), source});
  {  // Rings of a box thinner than the outline run past its far edge.
    RgbaImage expected = source;
    paint_rect(expected, 3, 2, 7, 8, kYellow);
    cases.push_back({"outline wider than the box",
                     {"dog", {0.5F, 0.2F, 0.5F, 0.8F}, 0.4F},
                     with([](RenderOpts& o) { o.line_width = 3; }),
                     expected});
  }
  {
    RgbaImage expected = source;
    paint(expected, 4, 4, kYellow);
    cases.push_back({"dot of radius 0", box, with([](RenderOpts& o) {
                       o.model_type = ModelType::OverheadDetector;
                       o.dot_radius = 0;
                     }),
                     expected});
  }
  {  // Centre (9, 9): the disc of radius 1 is clipped to its upper-left part.
    RgbaImage expected = source;
    paint(expected, 9, 9, kYellow);
    paint(expected, 8, 9, kYellow);
    paint(expected, 9, 8, kYellow);
    cases.push_back({"dot at the corner",
                     {"dog", {0.9F, 0.9F, 1.0F, 1.0F}, 0.4F},
                     with([](RenderOpts& o) {
                       o.model_type = ModelType::OverheadDetector;
                       o.dot_radius = 1;
                     }),
                     expected});
  }
  cases.push_back({"negative dot radius", box, with([](RenderOpts& o) {
                     o.model_type = ModelType::OverheadDetector;
                     o.dot_radius = -1;
                   }),
                   source});
  cases.push_back({"dot below its own minimum", box, with([](RenderOpts& o) {
                     o.model_type = ModelType::OverheadDetector;
                     o.dot_min_confidence = 0.5F;
                   }),
                   source});
  return cases;
}

TEST(RenderTest, DrawingOptions) {
  for (const RenderCase& c : render_cases()) {
    const RgbaImage drawn = render(grey_image(10, 10, 100), std::span(&c.annotation, 1), c.options);
    EXPECT_EQ(drawn, c.expected) << c.name;
  }
}

TEST(RenderTest, EmptyImageDrawsNothing) {
  RenderOpts options;
  options.fill_alpha = 1.0F;
  options.show_labels = true;
  const BboxAnnotation box{"car", {0, 0, 1, 1}, 0.9F};
  EXPECT_EQ(render(RgbaImage{}, std::span(&box, 1), options), RgbaImage{});
}

}  // namespace
}  // namespace quorvel::viz
