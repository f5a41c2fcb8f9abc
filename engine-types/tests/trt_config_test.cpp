/*
 * Checks the rules for the TRT settings of a manifest. The parameterised part passes
 * configurations to validate_trt_config and expects success or the message of the first rule
 * broken, so its cases fix the order of the rules as well as their wording. The last test covers
 * how warmup_trt_config combines an optional configuration with the model format, and how
 * `enabled` and `mode` together decide whether the settings take effect.
 */
#include "quorvel/types/manifest/trt_config.h"

#include <gtest/gtest.h>

#include "case_name.h"

namespace quorvel {
namespace {

using Profile = TrtShapeProfile;

// std::nullopt leaves a profile unset, whereas an empty Profile{} counts as set. Three empty ones
// are thus valid, while one missing profile among the three is refused.
TrtConfig with_profiles(std::optional<Profile> min, std::optional<Profile> opt, std::optional<Profile> max) {
  TrtConfig config;
  config.profile_min = std::move(min);
  config.profile_opt = std::move(opt);
  config.profile_max = std::move(max);
  return config;
}

struct TrtCase {
  const char* name;
  TrtConfig config;
  const char* refusal;  // nullptr: valid

  friend void PrintTo(const TrtCase& test_case, std::ostream* out) { *out << test_case.name; }
};

class ValidatesTrtConfig : public ::testing::TestWithParam<TrtCase> {};

// A null `refusal` stands for a valid configuration. That branch returns early because there is no
// error to compare.
TEST_P(ValidatesTrtConfig, WithFirstFailedCheck) {
  const Result<void> checked = validate_trt_config(GetParam().config);
  if (GetParam().refusal == nullptr) {
    EXPECT_TRUE(checked) << checked.error().display();
    return;
  }
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error(), QuorvelEngineError::invalid_manifest(GetParam().refusal));
}

// Takes the configuration by value and returns the changed copy, so a level can be laid over
// profiles, as in `level(9, with_profiles(...))`.
TrtConfig level(std::uint8_t value, TrtConfig config = {}) {
  config.builder_optimization_level = value;
  return config;
}

// The three sizes rise, so used as min, opt and max they pass. They agree in dimensions 0 and 1,
// which makes dimension 2 the first that can be out of order.
const Profile kImages320{{"images", {1, 3, 320, 320}}};
const Profile kImages640{{"images", {1, 3, 640, 640}}};
const Profile kImages1280{{"images", {1, 3, 1280, 1280}}};

// Some cases break several rules to show which is checked first. The level comes before the
// profiles. An empty shape is reported as empty, although its rank 0 also differs from 4. With max
// -1 in dimension 1, the positive rule is named, not min <= opt <= max. Inputs are taken in byte
// order, so 'B' is reported before 'a', whose min of 0 is also invalid.
INSTANTIATE_TEST_SUITE_P(
    TrtRules, ValidatesTrtConfig,
    ::testing::Values(
        TrtCase{"Defaults", TrtConfig{}, nullptr},
        TrtCase{"LevelZero", level(0), "inference.trt.builder_optimization_level must be in 1..=5, got 0"},
        TrtCase{"LevelSix", level(6), "inference.trt.builder_optimization_level must be in 1..=5, got 6"},
        TrtCase{"LevelOneAndFive", level(5, level(1)), nullptr},
        TrtCase{"LevelBeforeProfiles", level(9, with_profiles(kImages320, std::nullopt, std::nullopt)),
                "inference.trt.builder_optimization_level must be in 1..=5, got 9"},
        TrtCase{"MaxMissing", with_profiles(kImages320, kImages640, std::nullopt),
                "inference.trt profiles must set profile_min, profile_opt, and profile_max together"},
        TrtCase{"MaxAlone", with_profiles(std::nullopt, std::nullopt, kImages640),
                "inference.trt profiles must set profile_min, profile_opt, and profile_max together"},
        TrtCase{"DifferentInputs", with_profiles(kImages320, kImages640, Profile{{"input", {1}}}),
                "inference.trt profile_min/profile_opt/profile_max must have identical input keys"},
        TrtCase{"ThreeEmptyMaps", with_profiles(Profile{}, Profile{}, Profile{}), nullptr},
        TrtCase{"UnequalRanks", with_profiles(kImages320, Profile{{"images", {1, 3, 640}}}, kImages1280),
                "inference.trt profile for input 'images' must use equal ranks: min=4, opt=3, max=4"},
        TrtCase{"EmptyMin", with_profiles(Profile{{"images", {}}}, kImages640, kImages1280),
                "inference.trt profile for input 'images' must have non-empty dimensions"},
        TrtCase{"ZeroDimension", with_profiles(Profile{{"images", {1, 3, 0, 320}}}, kImages640, kImages1280),
                "inference.trt profile for input 'images' dimension 2 must be positive: min=0, opt=640, max=1280"},
        TrtCase{"NegativeDimension", with_profiles(kImages320, kImages640, Profile{{"images", {1, -1, 1, 1}}}),
                "inference.trt profile for input 'images' dimension 1 must be positive: min=3, opt=3, max=-1"},
        TrtCase{"OptBelowMin", with_profiles(kImages640, kImages320, kImages1280),
                "inference.trt profile for input 'images' dimension 2 must satisfy min <= opt <= max: min=640, "
                "opt=320, max=1280"},
        TrtCase{"InputsInByteOrder",
                with_profiles(Profile{{"a", {0}}, {"B", {}}}, Profile{{"a", {1}}, {"B", {1}}},
                              Profile{{"a", {1}}, {"B", {1}}}),
                "inference.trt profile for input 'B' must have non-empty dimensions"}),
    CaseName());

// With no configuration, the format decides: "onnx" gets the defaults with mode OnDemand, while
// "tflite" and the upper-case "ONNX" get nothing. A configuration that is given is returned for
// "tflite" too.
TEST(TrtConfig, EffectiveModeAndWarmupSettings) {
  TrtConfig defaults_on_demand;
  defaults_on_demand.mode = TrtMode::OnDemand;
  EXPECT_EQ(warmup_trt_config(std::nullopt, "onnx"), defaults_on_demand);
  EXPECT_EQ(warmup_trt_config(std::nullopt, "tflite"), std::nullopt);
  EXPECT_EQ(warmup_trt_config(std::nullopt, "ONNX"), std::nullopt);
  EXPECT_EQ(warmup_trt_config(TrtConfig{}, "tflite"), TrtConfig{});

  // With the mode left at its default, `enabled = false` is enough to get no warmup settings.
  TrtConfig disabled;
  disabled.enabled = false;
  EXPECT_EQ(warmup_trt_config(disabled, "onnx"), std::nullopt);
  // Mode Always outweighs `enabled = false`. The configuration comes back unchanged, including
  // `enabled` and the lone profile_min.
  TrtConfig always_disabled = disabled;
  always_disabled.mode = TrtMode::Always;
  always_disabled.profile_min = Profile{{"x", {1}}};
  EXPECT_EQ(warmup_trt_config(always_disabled, "onnx"), always_disabled);
  // Mode Off is enough to turn the settings off while `enabled` keeps its default.
  TrtConfig off_enabled;
  off_enabled.mode = TrtMode::Off;
  EXPECT_FALSE(trt_effectively_on(off_enabled));
  EXPECT_EQ(warmup_trt_config(off_enabled, "onnx"), std::nullopt);
}

}  // namespace
}  // namespace quorvel
