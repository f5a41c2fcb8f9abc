/*
 * Draws annotations onto an image, with the model type choosing between outlined boxes, centre
 * dots and nothing. Each annotation is filtered first, then given a colour and converted from
 * normalised corners to whole pixels, and the drawing helpers clip what falls outside. The image
 * is taken by value, changed in place and returned. Annotations are drawn in list order, so later
 * ones cover earlier ones.
 */
#include "quorvel/viz/render.h"

#include <algorithm>
#include <cmath>

#include "quorvel/types/ascii_case.h"
#include "quorvel/types/float_text.h"
#include "quorvel/types/saturating.h"
#include "viz/label_text.h"

namespace quorvel::viz {
namespace {

constexpr Rgb kBlue = {0, 0, 255};
constexpr Rgb kRed = {255, 0, 0};
constexpr Rgb kGreen = {0, 255, 0};
constexpr Rgb kYellow = {255, 255, 0};

Rgb label_color(const std::string& label, const RenderOpts& options) {
  // Custom colours are looked up with the label as written, before any lowering, so they can also
  // override the built-in names.
  if (const auto custom = options.label_colors.find(label); custom != options.label_colors.end()) {
    return custom->second;
  }
  // The built-in names are ASCII and no other character lower-cases into
  // them, so ASCII lowering decides as full Unicode lowering would.
  const std::string lowered = ascii_lowercase(label);
  if (lowered == "car" || lowered == "vehicle") return kBlue;
  if (lowered == "human" || lowered == "person") return kRed;
  if (lowered == "animal") return kGreen;
  return kYellow;
}

// A box in whole pixels: normalised corners times the image size in 32-bit
// floats, rounded half away from zero.
struct PixelBox {
  std::uint32_t x0, y0, x1, y1;
};

// Corners are clamped to the image, but 1.0 maps to the width itself, one past the last column: in
// a 100 pixel image the result runs from 0 to 100. The drawing helpers have to allow for that. An
// exact half rounds up, so 0.5 of 101 gives 51.
PixelBox to_pixels(const BBox& box, std::uint32_t width, std::uint32_t height) {
  const auto scaled = [](float value, std::uint32_t size) {
    return saturating_cast<std::uint32_t>(std::round(std::clamp(value, 0.0F, 1.0F) * static_cast<float>(size)));
  };
  return {scaled(box.x_min, width), scaled(box.y_min, height), scaled(box.x_max, width), scaled(box.y_max, height)};
}

// Needed before to_pixels, because clamping does not remove NaN.
bool is_finite(const BBox& box) {
  return std::isfinite(box.x_min) && std::isfinite(box.y_min) && std::isfinite(box.x_max) && std::isfinite(box.y_max);
}

// Overwrites without blending and ignores positions past the right or bottom edge. Coordinates are
// 64-bit so that a sum beyond 32 bits is still seen as outside; callers must rule out negative
// ones before converting.
void set_pixel(RgbaImage& image, std::uint64_t x, std::uint64_t y, Rgb color) {
  if (x >= image.width || y >= image.height) return;
  std::uint8_t* pixel =
      image.pixels.data() + image.offset(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
  std::copy(color.begin(), color.end(), pixel);
  pixel[3] = 255;
}

// The fill opacity in whole 1/255 steps; NaN gives 0.
float quantised_opacity(float fill_alpha) {
  return static_cast<float>(saturating_cast<std::uint8_t>(fill_alpha * 255.0F)) / 255.0F;
}

void fill_box(RgbaImage& image, const PixelBox& box, Rgb color, float opacity) {
  if (image.width == 0 || image.height == 0) return;
  // Both ends are inclusive, and the early return above keeps the subtraction from wrapping. A box
  // that starts at the image width fills nothing.
  const std::uint32_t x_end = std::min(box.x1, image.width - 1);
  const std::uint32_t y_end = std::min(box.y1, image.height - 1);
  for (std::uint32_t y = box.y0; y <= y_end; ++y) {
    for (std::uint32_t x = box.x0; x <= x_end; ++x) {
      std::uint8_t* pixel = image.pixels.data() + image.offset(x, y);
      for (std::size_t channel = 0; channel < 3; ++channel) {
        const float mixed =
            static_cast<float>(pixel[channel]) * (1.0F - opacity) + static_cast<float>(color[channel]) * opacity;
        pixel[channel] = static_cast<std::uint8_t>(std::clamp(std::round(mixed), 0.0F, 255.0F));
      }
      pixel[3] = 255;
    }
  }
}

// `line_width` rings inward from the box's edges; a box thinner than the
// outline lets its rings run past the far edge.
void outline_box(RgbaImage& image, const PixelBox& box, Rgb color, std::uint32_t line_width) {
  const std::uint32_t last_x = image.width == 0 ? 0 : image.width - 1;
  const std::uint32_t last_y = image.height == 0 ? 0 : image.height - 1;
  // Unlike the fill, the start is pulled in as well, so a box lying on the far edge still shows as
  // a line in the last column or row.
  const std::uint64_t xs = std::min(box.x0, last_x);
  const std::uint64_t xe = std::min(box.x1, last_x);
  const std::uint64_t ys = std::min(box.y0, last_y);
  const std::uint64_t ye = std::min(box.y1, last_y);
  // With edges at columns 10 and 20 and a line width of 2, the rings paint columns 10, 11, 20 and
  // 19. Corners are painted more than once, which changes nothing because pixels are overwritten.
  for (std::uint64_t ring = 0; ring < line_width; ++ring) {
    for (std::uint64_t x = xs; x <= xe; ++x) {
      set_pixel(image, x, ys + ring, color);
      // The coordinates are unsigned, so a ring wider than the distance to the image's top has to
      // be skipped before subtracting. The left edge is guarded the same way below.
      if (ring <= ye) set_pixel(image, x, ye - ring, color);
    }
    for (std::uint64_t y = ys; y <= ye; ++y) {
      set_pixel(image, xs + ring, y, color);
      if (ring <= xe) set_pixel(image, xe - ring, y, color);
    }
  }
}

// Paints a filled disc around the box's centre: radius 0 is a single pixel, radius 1 a plus of
// five.
void draw_dot(RgbaImage& image, const PixelBox& box, Rgb color, std::int32_t radius) {
  // Widened before adding, so the sum cannot overflow; corners 10 and 15 give centre 12.
  const std::int64_t center_x = (std::int64_t{box.x0} + box.x1) / 2;
  const std::int64_t center_y = (std::int64_t{box.y0} + box.y1) / 2;
  const std::int64_t r = radius;
  for (std::int64_t dy = -r; dy <= r; ++dy) {
    for (std::int64_t dx = -r; dx <= r; ++dx) {
      // Negative positions must be dropped here, since the cast to unsigned would turn them into
      // huge ones; set_pixel handles the other two edges.
      if (dx * dx + dy * dy > r * r || center_x + dx < 0 || center_y + dy < 0) continue;
      set_pixel(image, static_cast<std::uint64_t>(center_x + dx), static_cast<std::uint64_t>(center_y + dy), color);
    }
  }
}

enum class Mark { Outline, Dot, Nothing };

// Without a default case, compilers can warn when a model type is added and not handled. The
// return after the switch covers values outside the enumeration.
Mark mark_of(ModelType type) {
  switch (type) {
    case ModelType::Detector:
    case ModelType::Classifier:
    case ModelType::AudioDetector:
    case ModelType::AudioClassifier: return Mark::Outline;
    case ModelType::OverheadDetector: return Mark::Dot;
    case ModelType::AudioEventDetector:
    case ModelType::ImageEncoder: return Mark::Nothing;
  }
  return Mark::Nothing;
}

}  // namespace

RgbaImage render(RgbaImage image, std::span<const BboxAnnotation> annotations, const RenderOpts& options) {
  const Mark mark = mark_of(options.model_type);
  const bool fills = options.fill_alpha.has_value();
  const float fill_opacity = quantised_opacity(options.fill_alpha.value_or(0.0F));
  for (const BboxAnnotation& annotation : annotations) {
    // A confidence equal to the minimum is kept.
    if (options.min_confidence > annotation.confidence || !is_finite(annotation.bbox)) continue;
    const Rgb color = label_color(annotation.label, options);
    const PixelBox box = to_pixels(annotation.bbox, image.width, image.height);
    switch (mark) {
      case Mark::Outline:
        // The order matters: the fill would tint the outline if it came second, and the label goes
        // last so that it stays readable over both.
        if (fills) fill_box(image, box, color, fill_opacity);
        outline_box(image, box, color, options.line_width);
        if (options.show_labels) {
          // Gives text such as "car 0.87", placed from the box's top-left corner.
          draw_label(image, annotation.label + " " + fixed_decimal(annotation.confidence, 2), box.x0, box.y0, color);
        }
        break;
      case Mark::Dot:
        // Dots have a threshold of their own on top of min_confidence, so an annotation must pass
        // both.
        if (annotation.confidence >= options.dot_min_confidence && options.dot_radius >= 0) {
          draw_dot(image, box, color, options.dot_radius);
        }
        break;
      case Mark::Nothing: break;
    }
  }
  return image;
}

}  // namespace quorvel::viz
