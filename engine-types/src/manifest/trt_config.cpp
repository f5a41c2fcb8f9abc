/*
 * Checks the inference.trt settings of a manifest, chooses the settings a warmup should use, and
 * binds the TOML keys to the fields of TrtConfig. The schema covers key names and value types,
 * while validate_trt_config covers ranges and the rules that span several fields, such as three
 * profiles that must come together and agree on their inputs. Validation stops at the first
 * problem and returns it as an invalid manifest error. trt_effectively_on settles mode against
 * enabled, and warmup_trt_config builds on that answer.
 */
#include "quorvel/types/manifest/trt_config.h"

#include "quorvel/lifetime/immortal.h"
#include "quorvel/types/manifest/toml_schema.h"
#include "spelled_enumeration.h"

namespace quorvel {
namespace {

// Walks both profiles in step and compares the keys alone, so it relies on equal key sets
// iterating in the same order. The size check must come first because the loop tests just the left
// end; a shorter right side would be read past its end.
bool same_input_names(const TrtShapeProfile& left, const TrtShapeProfile& right) {
  if (left.size() != right.size()) return false;
  for (auto l = left.begin(), r = right.begin(); l != left.end(); ++l, ++r) {
    if (l->first != r->first) return false;
  }
  return true;
}

std::string dimension_values(std::int64_t min, std::int64_t opt, std::int64_t max) {
  return "min=" + std::to_string(min) + ", opt=" + std::to_string(opt) + ", max=" + std::to_string(max);
}

// Ranks are compared before the loop because it indexes opt and max with positions of min. With
// min=[1,3], opt=[4,3], max=[8,3] both dimensions pass; opt=[9,3] fails at dimension 0, since 9
// exceeds 8.
Result<void> validate_input_profile(const std::string& name, const std::vector<std::int64_t>& min,
                                    const std::vector<std::int64_t>& opt, const std::vector<std::int64_t>& max) {
  const std::string input = "inference.trt profile for input '" + name + "'";
  if (min.empty()) return QuorvelEngineError::invalid_manifest(input + " must have non-empty dimensions");
  if (min.size() != opt.size() || min.size() != max.size()) {
    return QuorvelEngineError::invalid_manifest(input + " must use equal ranks: min=" + std::to_string(min.size()) +
                                                ", opt=" + std::to_string(opt.size()) +
                                                ", max=" + std::to_string(max.size()));
  }
  for (std::size_t dimension = 0; dimension < min.size(); ++dimension) {
    const std::int64_t a = min[dimension];
    const std::int64_t b = opt[dimension];
    const std::int64_t c = max[dimension];
    const std::string at = input + " dimension " + std::to_string(dimension);
    if (a < 1 || b < 1 || c < 1) {
      return QuorvelEngineError::invalid_manifest(at + " must be positive: " + dimension_values(a, b, c));
    }
    if (b < a || c < b) {
      return QuorvelEngineError::invalid_manifest(at + " must satisfy min <= opt <= max: " + dimension_values(a, b, c));
    }
  }
  return ok();
}

}  // namespace

// A mode that is set decides alone, and enabled counts just when mode is absent. OnDemand with
// enabled=false is therefore on, and Off with enabled=true is off.
bool trt_effectively_on(const TrtConfig& config) {
  if (config.mode) return *config.mode != TrtMode::Off;
  return config.enabled;
}

Result<void> validate_trt_config(const std::optional<TrtConfig>& config) {
  if (!config) return ok();
  if (config->builder_optimization_level < 1 || config->builder_optimization_level > 5) {
    return QuorvelEngineError::invalid_manifest("inference.trt.builder_optimization_level must be in 1..=5, got " +
                                                std::to_string(config->builder_optimization_level));
  }
  // Counts the profiles present: 0 needs no further check, 1 or 2 is refused, and 3 makes the
  // dereferences below valid.
  const int given = static_cast<int>(config->profile_min.has_value()) +
                    static_cast<int>(config->profile_opt.has_value()) +
                    static_cast<int>(config->profile_max.has_value());
  if (given == 0) return ok();
  if (given != 3) {
    return QuorvelEngineError::invalid_manifest(
        "inference.trt profiles must set profile_min, profile_opt, and profile_max together");
  }
  const TrtShapeProfile& min = *config->profile_min;
  const TrtShapeProfile& opt = *config->profile_opt;
  const TrtShapeProfile& max = *config->profile_max;
  if (!same_input_names(min, opt) || !same_input_names(min, max)) {
    return QuorvelEngineError::invalid_manifest(
        "inference.trt profile_min/profile_opt/profile_max must have identical input keys");
  }
  // The key comparison above guarantees that at(name) finds an entry in opt and max instead of
  // throwing.
  for (const auto& [name, min_dimensions] : min) {
    if (auto checked = validate_input_profile(name, min_dimensions, opt.at(name), max.at(name)); !checked) {
      return checked;
    }
  }
  return ok();
}

// A given config is passed on unchanged when it is effectively on and gives nullopt when it is
// off, whatever the format. The format matters just when no config exists: "onnx", matched
// exactly, gets default settings with mode OnDemand, and other formats get nullopt.
std::optional<TrtConfig> warmup_trt_config(const std::optional<TrtConfig>& config, std::string_view format) {
  if (config) {
    if (!trt_effectively_on(*config)) return std::nullopt;
    return *config;
  }
  if (format != "onnx") return std::nullopt;
  TrtConfig defaults;
  defaults.mode = TrtMode::OnDemand;
  return defaults;
}

namespace toml_schema {

namespace {

// The mode and the three profiles are bound as optional, which keeps an absent key distinguishable
// for trt_effectively_on and the profile count.
RecordSchema<TrtConfig> make_trt_config_schema() {
  using T = TrtConfig;
  const Reader<TrtShapeProfile> profile = map_of(list_of(signed64()));
  return RecordSchema<T>{"TrtConfig",
                         {
                             defaulted("enabled", &T::enabled, boolean()),
                             optional("mode", &T::mode, spelled_enumeration<TrtMode>("TrtMode")),
                             defaulted("precision", &T::precision, spelled_enumeration<TrtPrecision>("TrtPrecision")),
                             defaulted("builder_optimization_level", &T::builder_optimization_level, unsigned8()),
                             defaulted("engine_hw_compatible", &T::engine_hw_compatible, boolean()),
                             defaulted("cuda_tf32", &T::cuda_tf32, boolean()),
                             optional("profile_min", &T::profile_min, profile),
                             optional("profile_opt", &T::profile_opt, profile),
                             optional("profile_max", &T::profile_max, profile),
                         }};
}

}  // namespace

// Built on the first call and shared by later ones; the static local is initialized once even if
// several threads arrive together.
const RecordSchema<TrtConfig>& trt_config_schema() {
  static const Immortal<RecordSchema<TrtConfig>> schema(make_trt_config_schema());
  return *schema;
}

}  // namespace toml_schema
}  // namespace quorvel
