/*
 * Paints the confidence of timed audio segments over an image, with time running along the
 * columns. The segments are reduced to one value per column, and that vector is emphasised,
 * smoothed and finally used for both colour and opacity. Unusable options, an empty image or a bad
 * duration return the image unchanged, while an error from the block loop is returned in place of
 * the image.
 */
#include "quorvel/viz/audio_heatmap.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "quorvel/types/checked_blocks.h"
#include "quorvel/viz/inferno.h"
#include "viz/timeline.h"

namespace quorvel::viz {
namespace {

// Columns below this value keep the spectrogram.
constexpr float kPaintedMinimum = 0.01F;

// Requires a positive exponent or steepness, so a higher confidence never gives a lower emphasised
// value.
struct EmphasisIsValid {
  bool operator()(const PowEmphasis& pow) const { return is_positive_finite(pow.exponent); }
  bool operator()(const SigmoidEmphasis& sigmoid) const {
    return std::isfinite(sigmoid.midpoint) && is_positive_finite(sigmoid.steepness);
  }
};

struct Emphasise {
  float value;
  float operator()(const PowEmphasis& pow) const { return std::pow(value, pow.exponent); }
  // The midpoint maps to 0.5, and a value of 0 does not map to 0: with midpoint 0.5 and steepness
  // 4 it becomes about 0.12, enough for columns without a segment to be painted.
  float operator()(const SigmoidEmphasis& sigmoid) const {
    return 1.0F / (1.0F + std::exp(-(value - sigmoid.midpoint) * sigmoid.steepness));
  }
};

bool is_valid(const HeatmapOpts& options) {
  return options.min_alpha <= options.max_alpha && std::isfinite(options.threshold) && options.threshold >= 0.0F &&
         options.threshold <= 1.0F && is_positive_finite(options.alpha_gamma) &&
         std::visit(EmphasisIsValid{}, options.emphasis);
}

// Overlapping segments do not add up: 0.4 and 0.7 on the same column give 0.7. Columns that no
// segment reaches stay 0.
std::vector<float> column_maxima(std::span<const AudioSegment> segments, float threshold, float duration_s,
                                 std::uint32_t width) {
  std::vector<float> values(width, 0.0F);
  for (const AudioSegment& segment : segments) {
    if (!is_drawable(segment.start_time_s, segment.end_time_s, segment.confidence) || segment.confidence < threshold) {
      continue;
    }
    const std::uint32_t first = time_column(segment.start_time_s, duration_s, width);
    // The end is exclusive and capped, so a segment running past the duration cannot write beyond
    // the vector.
    const std::uint32_t end = std::min(time_column(segment.end_time_s, duration_s, width), width);
    for (std::uint32_t column = first; column < end; ++column) {
      values[column] = std::max(values[column], segment.confidence);
    }
  }
  return values;
}

// One moving-average pass over columns i - half_width to i + half_width.
std::vector<float> moving_average(const std::vector<float>& values, std::uint32_t half_width) {
  const std::size_t width = values.size();
  std::vector<float> averaged(width);
  for (std::size_t column = 0; column < width; ++column) {
    // The window shrinks at the edges and the sum is divided by the columns really covered: with a
    // half width of 2, column 0 averages three columns, not five.
    const std::size_t first = column >= half_width ? column - half_width : 0;
    const std::size_t end = std::min(width, column + half_width + 1);
    float sum = 0.0F;
    for (std::size_t index = first; index < end; ++index) sum += values[index];
    averaged[column] = sum / static_cast<float>(end - first);
  }
  return averaged;
}

}  // namespace

Result<RgbaImage> render_audio_heatmap(RgbaImage image, std::span<const AudioSegment> segments,
                                       const HeatmapOpts& options, float duration_s) {
  if (image.width == 0 || image.height == 0 || !is_positive_finite(duration_s) || !is_valid(options)) return image;

  std::vector<float> values = column_maxima(segments, options.threshold, duration_s, image.width);
  for (float& value : values) value = std::visit(Emphasise{value}, options.emphasis);
  // Unset, the half width is a fiftieth of the image: 1000 columns give 20, a window of 41. Images
  // narrower than 50 columns then get 0 and are not smoothed.
  const std::uint32_t half_width = options.smoothing_window.value_or(image.width / 50);
  if (options.smoothing_passes > 0 && half_width > 0) {
    for (std::uint32_t pass = 0; pass < options.smoothing_passes; ++pass) values = moving_average(values, half_width);
  }

  const float alpha_span = static_cast<float>(options.max_alpha - options.min_alpha);
  // As many columns as make about kItemsPerStopCheck pixels a block.
  const std::size_t columns_per_block = std::max<std::size_t>(1, kItemsPerStopCheck / image.height);
  const auto paint = [&](std::size_t column) {
    const float value = values[column];
    // Written as a negation so that a NaN value is skipped too.
    if (!(value >= kPaintedMinimum)) return;
    // With alphas 50 and 200, a gamma of 1 and a value of 0.5, this is (0.5 * 150 + 50) / 255,
    // about 0.49.
    const float opacity =
        std::clamp((std::pow(value, options.alpha_gamma) * alpha_span + static_cast<float>(options.min_alpha)) / 255.0F,
                   0.0F, 1.0F);
    const Rgb color = inferno(value);
    for (std::uint32_t row = 0; row < image.height; ++row) {
      std::uint8_t* pixel = image.pixels.data() + image.offset(static_cast<std::uint32_t>(column), row);
      for (std::size_t channel = 0; channel < 3; ++channel) {
        pixel[channel] = blend_truncated(pixel[channel], color[channel], opacity);
      }
      // The opacity has already gone into the colour blend, so the pixel itself ends up opaque.
      pixel[3] = 255;
    }
  };
  // Each column reads one value and writes only its own pixels, so the result does not depend on
  // how the columns are split into blocks.
  if (auto painted = for_each_checked_block(image.width, columns_per_block,
                                            [&](std::size_t first, std::size_t end) {
                                              for (std::size_t column = first; column < end; ++column) paint(column);
                                            });
      !painted) {
    return std::move(painted).error();
  }
  return image;
}

}  // namespace quorvel::viz
