// DriftReference: a model's reference class distribution, carried unchecked.
#pragma once

#include <map>
#include <string>

#include "quorvel/types/manifest/toml_schema_fwd.h"

namespace quorvel {

struct DriftReference {
  // Class name to share, in ascending byte order of the names.
  std::map<std::string, float> class_distribution;

  friend bool operator==(const DriftReference&, const DriftReference&) = default;
};

namespace toml_schema {
// The record read directly from a table: class_distribution is required.
const RecordSchema<DriftReference>& drift_reference_schema();
}  // namespace toml_schema

}  // namespace quorvel
