/*
 * Exercises the numeric steps of PCEN preprocessing one at a time: PCEN itself, mean subtraction
 * per row, and bilinear resizing. Each step takes a flat array stored row by row, with its row and
 * frame counts, and returns a new array or an error. The expected values are worked out by hand,
 * except for PCEN, which is recomputed here in double precision.
 */
#include "quorvel/audio/pcen/pcen_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace quorvel::audio {
namespace {

PcenSpectrogramConfig pcen_settings() {
  PcenSpectrogramConfig config;
  config.pcen_smoothing_constant = 0.025;
  config.pcen_gain = 0.98;
  config.pcen_bias = 2.0;
  config.pcen_power = 0.5;
  config.pcen_eps = 1e-6;
  config.pcen_input_scale = 1000.0;
  return config;
}

TEST(PcenSteps, PcenEqualsTheTextbookFormulaPerRow) {
  const PcenSpectrogramConfig config = pcen_settings();
  const std::vector<float> values = {0.0f, 0.5f, 2.0f, 1e-9f, 0.25f,  //
                                     3.0f, 0.0f, 0.0f, 1.0f,  1.0f};
  const auto output = apply_pcen(values, 2, 5, config);
  ASSERT_TRUE(output) << output.error().display();
  for (std::size_t row = 0; row < 2; ++row) {
    // The smoother restarts from zero on each row, so rows do not influence one another. Row 1
    // begins with 3.0: the energy is 3000, the smoother 0.025 × 3000 = 75, and sqrt(3000 / 75^0.98
    // + 2) - sqrt(2) is about 5.34.
    double smoother = 0.0;
    for (std::size_t frame = 0; frame < 5; ++frame) {
      const double energy = values[row * 5 + frame] * config.pcen_input_scale;
      smoother =
          std::max(smoother * (1 - config.pcen_smoothing_constant) + config.pcen_smoothing_constant * energy, 0.0);
      const double expected =
          std::pow(energy / std::pow(config.pcen_eps + smoother, config.pcen_gain) + config.pcen_bias,
                   config.pcen_power) -
          std::pow(config.pcen_bias, config.pcen_power);
      EXPECT_NEAR((*output)[row * 5 + frame], expected, 1e-6 * std::max(1.0, std::fabs(expected)))
          << "row " << row << " frame " << frame;
    }
  }
  const auto silent = apply_pcen(std::vector<float>(6, 0.0f), 2, 3, config);
  ASSERT_TRUE(silent);
  EXPECT_EQ(*silent, std::vector<float>(6, 0.0f));
}

TEST(PcenSteps, MeanSubtractionFloorsEachRowAtZero) {
  // The row means are 2.5, 4 and 1. The last row becomes -2, -1, 3, 0 before the floor turns its
  // negatives into 0. These values are exact in single precision, so plain equality holds.
  const auto output = spectral_mean_subtraction(std::vector<float>{1, 2, 3, 4, 4, 4, 4, 4, -1, 0, 4, 1}, 3, 4);
  ASSERT_TRUE(output) << output.error().display();
  EXPECT_EQ(*output, (std::vector<float>{0, 0, 0.5f, 1.5f, 0, 0, 0, 0, 0, 0, 3, 0}));
}

TEST(PcenSteps, BilinearResizeUsesHalfPixelCentres) {
  const std::vector<float> values = {0, 1, 2, 3, 4, 5};  // 2 rows × 3 frames
  // At an unchanged shape each output centre falls on an input centre, (i + 0.5) × 1 - 0.5 = i, so
  // nothing is blended and the input comes back exactly.
  const auto same = resize_bilinear_half_pixel(values, 2, 3, 2, 3);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, values);

  // 1 × 2 → 1 × 4: centres at -0.25 (clamped to 0), 0.25, 0.75 and 1.25 (clamped to 1).
  const auto wider = resize_bilinear_half_pixel(std::vector<float>{0, 8}, 1, 2, 1, 4);
  ASSERT_TRUE(wider);
  EXPECT_EQ(*wider, (std::vector<float>{0, 2, 6, 8}));

  // 2 × 2 → 1 × 1: the centre is the mean of the four.
  const auto smaller = resize_bilinear_half_pixel(std::vector<float>{1, 2, 3, 6}, 2, 2, 1, 1);
  ASSERT_TRUE(smaller);
  EXPECT_EQ(*smaller, (std::vector<float>{3}));
}

TEST(PcenSteps, RefuseMisshapenNonFiniteAndDegenerateInputs) {
  const PcenSpectrogramConfig config = pcen_settings();
  // With bias 0 the formula in the first test would still give finite values, yet apply_pcen() is
  // expected to report non-finite ones and refuse.
  PcenSpectrogramConfig no_bias = config;
  no_bias.pcen_bias = 0.0;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Result<std::vector<float>> result;
    std::string expected;
  };
  // The calls run while the table is built, and the loop only inspects the stored results. Zero
  // rows are refused although 0 values do match 0 × 3, so an agreeing count is not enough on its
  // own.
  const std::vector<Case> cases = {
      {"PCEN count", apply_pcen(std::vector<float>(5), 2, 3, config), "PCEN input has 5 values, expected 2 × 3"},
      {"PCEN zero rows", apply_pcen({}, 0, 3, config), "PCEN input has 0 values, expected 0 × 3"},
      {"PCEN NaN", apply_pcen(std::vector<float>{1, nan}, 1, 2, config), "PCEN input contains non-finite values"},
      {"PCEN zero bias", apply_pcen(std::vector<float>{1, 1}, 1, 2, no_bias), "PCEN produced non-finite values"},
      {"mean count", spectral_mean_subtraction(std::vector<float>(3), 2, 2),
       "spectral-mean input has 3 values, expected 2 × 2"},
      {"resize NaN", resize_bilinear_half_pixel(std::vector<float>{nan}, 1, 1, 1, 1),
       "resize input contains non-finite values"},
      {"resize to nothing", resize_bilinear_half_pixel(std::vector<float>{1}, 1, 1, 0, 4),
       "resize output dimensions must be positive"},
  };
  for (const Case& test_case : cases) {
    ASSERT_FALSE(test_case.result) << test_case.name;
    EXPECT_EQ(test_case.result.error().display(), "Audio preprocessing error: " + test_case.expected) << test_case.name;
  }
}

}  // namespace
}  // namespace quorvel::audio
