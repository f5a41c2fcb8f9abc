/*
 * Holds the numeric steps applied to a magnitude spectrogram: per-channel gain and compression,
 * removal of each row's mean, and a bilinear resize. Each step reads a row-major matrix with time
 * running along the row, validates it through check_spectrogram and returns a new matrix. The
 * input is left untouched, and an empty, mis-sized or non-finite matrix is refused before any
 * arithmetic.
 */
#include "quorvel/audio/pcen/pcen_steps.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace quorvel::audio {
namespace {

Result<void> check_spectrogram(const char* name, std::span<const float> values, std::uint64_t rows,
                               std::uint64_t frames) {
  std::uint64_t count = 0;
  // The order of the tests matters: the multiplication fills count, which is compared only if it
  // did not overflow.
  if (rows == 0 || frames == 0 || __builtin_mul_overflow(rows, frames, &count) || count != values.size()) {
    return QuorvelEngineError::audio_preprocess(std::string(name) + " has " + std::to_string(values.size()) +
                                                " values, expected " + std::to_string(rows) + " × " +
                                                std::to_string(frames));
  }
  if (!std::all_of(values.begin(), values.end(), [](float value) { return std::isfinite(value); })) {
    return QuorvelEngineError::audio_preprocess(std::string(name) + " contains non-finite values");
  }
  return ok();
}

}  // namespace

// For energy E and smoothed energy M, the result is (E × (eps + M)^-gain + bias)^power -
// bias^power. eps must be positive for its logarithm, and bias must be nonzero as a divisor.
Result<std::vector<float>> apply_pcen(std::span<const float> values, std::uint64_t rows, std::uint64_t frames,
                                      const PcenSpectrogramConfig& config) {
  if (auto checked = check_spectrogram("PCEN input", values, rows, frames); !checked) {
    return std::move(checked).error();
  }
  const double smoothing = config.pcen_smoothing_constant;
  const double gain = config.pcen_gain;
  const double bias = config.pcen_bias;
  const double power = config.pcen_power;
  const double eps = config.pcen_eps;
  const double log_eps = std::log(eps);
  const double bias_power = std::pow(bias, power);
  std::vector<float> output(values.size());
  for (std::uint64_t row = 0; row < rows; ++row) {
    // The smoother restarts from zero in each row, so frequency bins do not affect one another.
    // With smoothing 0.025 and a constant energy of 1, it goes 0.025, 0.049375 and on towards 1,
    // which makes frames order-dependent.
    double smoother = 0.0;
    for (std::uint64_t frame = 0; frame < frames; ++frame) {
      const std::uint64_t index = row * frames + frame;
      const double energy = static_cast<double>(values[index]) * config.pcen_input_scale;
      smoother = std::fmax(smoother * (1.0 - smoothing) + smoothing * energy, 0.0);
      // (eps + M)^-gain, kept accurate for M far below eps.
      const double normaliser = std::exp((std::log1p(smoother / eps) + log_eps) * -gain);
      // Taking bias^power out as a factor lets log1p and expm1 keep small energies that
      // subtracting two close powers would lose. With bias 2, power 0.5 and a normalised energy of
      // 2, the result is √4 - √2, about 0.586.
      const float value = static_cast<float>(std::expm1(power * std::log1p(normaliser * energy / bias)) * bias_power);
      // Tested after narrowing, so a double too large for a float is caught as well.
      if (!std::isfinite(value)) return QuorvelEngineError::audio_preprocess("PCEN produced non-finite values");
      output[index] = value;
    }
  }
  return output;
}

Result<std::vector<float>> spectral_mean_subtraction(std::span<const float> values, std::uint64_t rows,
                                                     std::uint64_t frames) {
  if (auto checked = check_spectrogram("spectral-mean input", values, rows, frames); !checked) {
    return std::move(checked).error();
  }
  std::vector<float> output(values.size());
  for (std::uint64_t row = 0; row < rows; ++row) {
    const auto row_values = values.subspan(row * frames, frames);
    double sum = 0.0;
    for (const float value : row_values) sum += value;
    const auto mean = static_cast<float>(sum / static_cast<double>(frames));
    for (std::uint64_t frame = 0; frame < frames; ++frame) {
      // Values below the row's mean become zero rather than negative: 1, 2, 6 has mean 3 and
      // becomes 0, 0, 3.
      output[row * frames + frame] = std::max(row_values[frame] - mean, 0.0f);
    }
  }
  return output;
}

namespace {

// The two source positions around output position `index` and the weight of
// the second, for a half-pixel resize by `scale` over `count` positions.
struct BilinearTap {
  std::uint64_t low;
  std::uint64_t high;
  // The fraction of the way from low to high; it is zero when the position falls exactly on low.
  float weight;
};

// Output centres are mapped onto source centres. Shrinking 4 positions to 2 has scale 2, so index
// 0 lands at 0.5 and blends positions 0 and 1 equally. Growing 2 to 4 puts index 3 at 1.25, which
// is clamped to 1, with low and high both 1. count must be at least 1.
BilinearTap bilinear_tap(std::uint64_t index, float scale, std::uint64_t count) {
  const float last = static_cast<float>(count - 1);
  const float position = std::min(std::max((static_cast<float>(index) + 0.5f) * scale - 0.5f, 0.0f), last);
  const float low = std::floor(position);
  const auto low_index = static_cast<std::uint64_t>(low);
  return {low_index, std::min(low_index + 1, count - 1), position - low};
}

}  // namespace

Result<std::vector<float>> resize_bilinear_half_pixel(std::span<const float> values, std::uint64_t rows,
                                                      std::uint64_t frames, std::uint64_t output_rows,
                                                      std::uint64_t output_columns) {
  if (auto checked = check_spectrogram("resize input", values, rows, frames); !checked) {
    return std::move(checked).error();
  }
  std::uint64_t output_size = 0;
  if (output_rows == 0 || output_columns == 0 || __builtin_mul_overflow(output_rows, output_columns, &output_size)) {
    return QuorvelEngineError::audio_preprocess("resize output dimensions must be positive");
  }
  // Scales are source size over output size; equal sizes give 1, so positions fall on source
  // values and the matrix is copied.
  const float scale_y = static_cast<float>(rows) / static_cast<float>(output_rows);
  const float scale_x = static_cast<float>(frames) / static_cast<float>(output_columns);
  std::vector<float> output(output_size);
  for (std::uint64_t out_row = 0; out_row < output_rows; ++out_row) {
    const BilinearTap y = bilinear_tap(out_row, scale_y, rows);
    const float* low_row = values.data() + y.low * frames;
    const float* high_row = values.data() + y.high * frames;
    for (std::uint64_t out_column = 0; out_column < output_columns; ++out_column) {
      const BilinearTap x = bilinear_tap(out_column, scale_x, frames);
      // Both source rows are blended along time first, then with each other along frequency.
      // Zero-weight neighbours are still multiplied in, which is harmless because the input was
      // checked to be finite.
      output[out_row * output_columns + out_column] =
          (x.weight * high_row[x.high] + (1.0f - x.weight) * high_row[x.low]) * y.weight +
          (low_row[x.high] * x.weight + low_row[x.low] * (1.0f - x.weight)) * (1.0f - y.weight);
    }
  }
  return output;
}

}  // namespace quorvel::audio
