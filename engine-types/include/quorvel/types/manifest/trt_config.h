// TrtConfig: a model's [inference.trt] settings, the effective TensorRT mode
// rule, their validation and the settings of a warm-up build.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/types/manifest/enum_spellings.h"
#include "quorvel/types/manifest/toml_schema_fwd.h"
#include "quorvel/types/result.h"

namespace quorvel {

enum class TrtMode : std::uint8_t { Off, OnDemand, Always };
enum class TrtPrecision : std::uint8_t { Fp32, Fp16, Int8 };

template <>
struct EnumSpellings<TrtMode> {
  static constexpr std::array<EnumEntry<TrtMode>, 3> entries{{
      {TrtMode::Off, "off", "Off"},
      {TrtMode::OnDemand, "on_demand", "OnDemand"},
      {TrtMode::Always, "always", "Always"},
  }};
};

template <>
struct EnumSpellings<TrtPrecision> {
  static constexpr std::array<EnumEntry<TrtPrecision>, 3> entries{{
      {TrtPrecision::Fp32, "fp32", "Fp32"},
      {TrtPrecision::Fp16, "fp16", "Fp16"},
      {TrtPrecision::Int8, "int8", "Int8"},
  }};
};

// Input name to dimensions, in ascending byte order of the names.
using TrtShapeProfile = std::map<std::string, std::vector<std::int64_t>>;

struct TrtConfig {
  bool enabled = true;  // legacy switch, consulted only when mode is unset
  std::optional<TrtMode> mode;
  TrtPrecision precision = TrtPrecision::Fp16;
  std::uint8_t builder_optimization_level = 3;
  bool engine_hw_compatible = false;
  bool cuda_tf32 = true;
  std::optional<TrtShapeProfile> profile_min;
  std::optional<TrtShapeProfile> profile_opt;
  std::optional<TrtShapeProfile> profile_max;

  friend bool operator==(const TrtConfig&, const TrtConfig&) = default;
};

// The effective mode: `mode` when set (Off is off, the others on), else on
// exactly when `enabled` is true.
bool trt_effectively_on(const TrtConfig& config);

// The table's rules (level 1 to 5, then the three profiles together, with
// identical inputs, equal non-empty ranks and min <= opt <= max of positive
// dimensions). Fails with InvalidManifest; an absent table passes.
Result<void> validate_trt_config(const std::optional<TrtConfig>& config);

// The settings of a warm-up build: a copy of the table unless its effective
// mode is off; without a table, the defaults with mode OnDemand for an "onnx"
// model and nothing for any other format. Never fails.
std::optional<TrtConfig> warmup_trt_config(const std::optional<TrtConfig>& config, std::string_view format);

namespace toml_schema {
// "struct TrtConfig": every key optional with its default; mode and precision
// read as enumerations.
const RecordSchema<TrtConfig>& trt_config_schema();
}  // namespace toml_schema

}  // namespace quorvel
