/*
 * Turns a detection into a pixel rectangle inside the image, or a reason to skip it, and cuts such
 * a rectangle out as a raw RGB image. The configuration picks one of two rules: one rounds the
 * edges of the normalised box, the other truncates the start and the extent of the detector's
 * pixel box. The two can differ by a pixel on the same object, so they are not interchangeable.
 * Both return a rectangle clamped to the image, with the optional expansion already applied.
 */
#include "quorvel/core/crop.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quorvel/types/saturating.h"

namespace quorvel::crop {
namespace {

bool is_usable_box(const BBox& box) {
  // The strict comparisons reject boxes without area, and the finite test keeps NaN and infinities
  // out of the arithmetic that follows.
  return std::isfinite(box.x_min) && std::isfinite(box.y_min) && std::isfinite(box.x_max) && std::isfinite(box.y_max) &&
         box.x_min < box.x_max && box.y_min < box.y_max;
}

std::uint32_t scale_and_round(float normalised, std::uint32_t size) {
  // Halves round away from zero: 0.5 of 5 pixels is 2.5 and becomes 3. Callers clamp only from
  // above and leave negative products to the saturating cast.
  return saturating_cast<std::uint32_t>(std::round(normalised * static_cast<float>(size)));
}

std::int64_t saturating_signed_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // A sum can overflow only when both operands have the same sign, so the sign of b alone tells
  // which limit was passed.
  return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

std::variant<CropRect, CropSkipReason> round_clamp_window(const BBox& box, std::uint32_t width, std::uint32_t height,
                                                          std::uint32_t expand) {
  std::uint32_t left = std::min(scale_and_round(box.x_min, width), width);
  std::uint32_t top = std::min(scale_and_round(box.y_min, height), height);
  // Keeping right at or beyond left, and bottom at or beyond top, stops the unsigned subtractions
  // below from wrapping.
  std::uint32_t right = std::max(std::min(scale_and_round(box.x_max, width), width), left);
  std::uint32_t bottom = std::max(std::min(scale_and_round(box.y_max, height), height), top);
  if (expand > 0) {
    // Comparing before subtracting avoids wrapping below zero. With edges 10 and 31 in a width of
    // 100, an expansion of 5 gives 5 and 36, so 31 columns.
    left = left > expand ? left - expand : 0;
    top = top > expand ? top - expand : 0;
    right = std::min(saturating_add(right, expand), width);
    bottom = std::min(saturating_add(bottom, expand), height);
  }
  // The minimum of two pixels applies after expansion, so a box that rounds to nothing can still
  // pass once it is widened.
  if (bottom - top < 2 || right - left < 2) return CropSkipReason::Degenerate;
  return CropRect{left, top, right - left, bottom - top, CropCoordinateSource::NormalizedBbox};
}

// One axis of "truncate_extent": the start and the end (exclusive) in pixels,
// the end clamped to [0, size] and computed from the unclamped start.
struct Span {
  std::int64_t start;
  std::int64_t end;
};

Span truncated_span(float low, float high, std::uint32_t size, std::uint32_t expand) {
  if (expand > 0) {
    low = std::max(low - static_cast<float>(expand), 0.0f);
    high = std::min(high + static_cast<float>(expand), static_cast<float>(size));
  }
  const std::int64_t start = saturating_cast<std::int64_t>(low);
  // The extent is truncated by itself, not as the difference of two truncated edges: 10.7 to 20.2
  // starts at 10 with extent 9 and ends at 19, not 20. A narrower box still gets one pixel.
  const std::int64_t extent = saturating_cast<std::int64_t>(std::max(high - low, 1.0f));
  const std::int64_t end =
      std::min(std::max(saturating_signed_add(start, extent), std::int64_t{0}), std::int64_t{size});
  // The start is clamped only after the end is known. From -5.5 to 4 the start is -5, the extent 9
  // and the end 4; clamping first would have moved the end to 9.
  return {std::max(start, std::int64_t{0}), end};
}

std::variant<CropRect, CropSkipReason> truncate_extent_window(const std::optional<BBox>& pixel_box, std::uint32_t width,
                                                              std::uint32_t height, std::uint32_t expand) {
  if (!pixel_box) return CropSkipReason::CoordsUnavailable;
  if (!is_usable_box(*pixel_box)) return CropSkipReason::InvalidBbox;
  const Span columns = truncated_span(pixel_box->x_min, pixel_box->x_max, width, expand);
  const Span rows = truncated_span(pixel_box->y_min, pixel_box->y_max, height, expand);
  // A box wholly outside the image ends up here, with its end clamped to or before its start. A
  // single pixel is enough under this rule.
  if (columns.end <= columns.start || rows.end <= rows.start) return CropSkipReason::Degenerate;
  return CropRect{static_cast<std::uint32_t>(columns.start), static_cast<std::uint32_t>(rows.start),
                  static_cast<std::uint32_t>(columns.end - columns.start),
                  static_cast<std::uint32_t>(rows.end - rows.start), CropCoordinateSource::DetectorPixels};
}

}  // namespace

std::variant<CropRect, CropSkipReason> crop_window(const Detection& detection, std::uint32_t image_width,
                                                   std::uint32_t image_height, const CropConfig& config) {
  // The normalised box is checked under both rules, also where only the pixel box is used.
  if (image_width == 0 || image_height == 0 || !is_usable_box(detection.bbox)) return CropSkipReason::InvalidBbox;
  switch (config.window) {
    case CropWindow::RoundClamp:
      return round_clamp_window(detection.bbox, image_width, image_height, config.expand_pixels);
    case CropWindow::TruncateExtent:
      return truncate_extent_window(detection.pixel_bbox, image_width, image_height, config.expand_pixels);
  }
  return CropSkipReason::InvalidBbox;
}

ImageInput extract_crop(const RgbImage& image, const CropRect& rect) {
  // The origin is clamped first so that the remaining width and height cannot wrap; a rectangle
  // beyond the image yields an empty region.
  const std::uint32_t x = std::min(rect.x, image.width);
  const std::uint32_t y = std::min(rect.y, image.height);
  RgbImage crop =
      copy_region(image, x, y, std::min(rect.width, image.width - x), std::min(rect.height, image.height - y));
  return RawImage{std::move(crop.pixels), crop.width, crop.height, crop.width * 3, PixelFormat::Rgb};
}

}  // namespace quorvel::crop
