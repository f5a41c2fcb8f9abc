/*
 * Resizes an RGB image with a separable filter, first along the columns and then along the rows.
 * For each axis filter_windows works out which source pixels feed every output position and with
 * what weights, so the passes only have to form weighted sums. The values between the passes stay
 * as floats, and rounding to bytes happens once, at the end.
 */
#include "quorvel/core/preprocess/preprocess_filtered_resize.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "quorvel/types/allocation.h"

namespace quorvel::preprocess {
namespace {

constexpr float kPi = 3.14159265358979323846f;

float sinc(float t) {
  // The quotient below would be 0/0 here; 1 is the limit of the function at zero.
  if (t == 0.0f) return 1.0f;
  const float angle = kPi * t;
  return std::sin(angle) / angle;
}

// The distance from the centre beyond which a filter's weight is zero, in source pixels before any
// widening.
float filter_support(ResampleFilter filter) {
  switch (filter) {
    case ResampleFilter::Triangle: return 1.0f;
    case ResampleFilter::CatmullRom: return 2.0f;
    case ResampleFilter::Lanczos3: return 3.0f;
  }
  return 1.0f;
}

float filter_weight(ResampleFilter filter, float t) {
  const float a = std::fabs(t);
  switch (filter) {
    case ResampleFilter::Triangle: return std::max(1.0f - a, 0.0f);
    case ResampleFilter::CatmullRom:
      // The two cubic pieces join smoothly: both give 0 at a = 1, and the second falls to 0 again
      // at a = 2.
      if (a < 1.0f) return 1.5f * a * a * a - 2.5f * a * a + 1.0f;
      if (a < 2.0f) return -0.5f * a * a * a + 2.5f * a * a - 4.0f * a + 2.0f;
      return 0.0f;
    case ResampleFilter::Lanczos3: return a < 3.0f ? sinc(t) * sinc(t / 3.0f) : 0.0f;
  }
  return 0.0f;
}

// The source window of one output index and its normalised weights.
struct FilterWindow {
  std::uint32_t first;
  std::vector<float> weights;
};

std::vector<FilterWindow> filter_windows(std::uint32_t source_size, std::uint32_t target_size, ResampleFilter filter) {
  const float ratio = static_cast<float>(source_size) / static_cast<float>(target_size);
  // When shrinking, the filter is stretched by the ratio so that every source pixel contributes;
  // when enlarging it keeps its own width. Going from 100 to 50 doubles the support.
  const float widening = std::max(ratio, 1.0f);
  const float support = filter_support(filter) * widening;
  std::vector<FilterWindow> windows(target_size);
  for (std::uint32_t index = 0; index < target_size; ++index) {
    // Pixel centres sit at half positions, so halving an image puts output 0 at source coordinate
    // 1.0, between pixels 0 and 1.
    const float centre = (static_cast<float>(index) + 0.5f) * ratio;
    const std::int64_t left =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(centre - support)), 0, source_size - 1);
    // The end is exclusive and at least left + 1, so a window holds at least one pixel. For
    // Triangle from 4 to 2, output 0 has centre 1 and support 2, so -1 to 3 is clamped to pixels
    // 0, 1 and 2.
    const std::int64_t right =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(std::ceil(centre + support)), left + 1, source_size);
    FilterWindow& window = windows[index];
    window.first = static_cast<std::uint32_t>(left);
    float sum = 0.0f;
    for (std::int64_t tap = left; tap < right; ++tap) {
      // Distances are measured between pixel centres and shrunk by the widening. In the same
      // example pixels 0, 1 and 2 weigh 0.75, 0.75 and 0.25.
      const float weight = filter_weight(filter, (static_cast<float>(tap) - (centre - 0.5f)) / widening);
      window.weights.push_back(weight);
      sum += weight;
    }
    // Dividing by the sum, 1.75 in that example, makes the weights add up to 1, so flat areas keep
    // their brightness even where the window is cut off at the border.
    for (float& weight : window.weights) weight /= sum;
  }
  return windows;
}

}  // namespace

RgbImage resize_filtered(const RgbImage& source, std::uint32_t target_width, std::uint32_t target_height,
                         ResampleFilter filter) {
  if (target_width == source.width && target_height == source.height) return source;

  // Vertical pass: every column resampled to the new height, values kept unrounded.
  const std::size_t source_row_values = std::size_t{source.width} * 3;
  std::vector<float> columns_resampled = sized_vector<float>(source_row_values * target_height);
  const std::vector<FilterWindow> row_windows = filter_windows(source.height, target_height, filter);
  for (std::uint32_t y = 0; y < target_height; ++y) {
    const FilterWindow& window = row_windows[y];
    float* out_row = &columns_resampled[y * source_row_values];
    for (std::size_t value = 0; value < source_row_values; ++value) {
      float sum = 0.0f;
      for (std::size_t tap = 0; tap < window.weights.size(); ++tap) {
        const std::size_t source_row = window.first + tap;
        sum += window.weights[tap] * static_cast<float>(source.pixels[source_row * source_row_values + value]);
      }
      out_row[value] = sum;
    }
  }

  // Horizontal pass: every row resampled to the new width, then clamped and rounded.
  RgbImage resized{target_width, target_height,
                   sized_vector<std::uint8_t>(std::uint64_t{target_width} * target_height * 3)};
  const std::vector<FilterWindow> column_windows = filter_windows(source.width, target_width, filter);
  // The iterator simply advances, so the loops must run by row, then pixel, then channel to match
  // the interleaved layout.
  auto target = resized.pixels.begin();
  for (std::uint32_t y = 0; y < target_height; ++y) {
    const float* in_row = &columns_resampled[y * source_row_values];
    for (const FilterWindow& window : column_windows) {
      for (std::size_t channel = 0; channel < 3; ++channel) {
        // CatmullRom and Lanczos3 have negative weights, so the sum can leave 0 to 255 near sharp
        // edges; it is clamped before the conversion to a byte.
        float sum = 0.0f;
        for (std::size_t tap = 0; tap < window.weights.size(); ++tap) {
          sum += window.weights[tap] * in_row[(window.first + tap) * 3 + channel];
        }
        *target++ = static_cast<std::uint8_t>(std::round(std::clamp(sum, 0.0f, 255.0f)));
      }
    }
  }
  return resized;
}

}  // namespace quorvel::preprocess
