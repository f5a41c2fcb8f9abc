/*
 * Describes the drift reference table to the TOML reader: one required key holding a map of 32-bit
 * floats.
 */
#include "quorvel/types/manifest/drift_reference.h"

#include "quorvel/lifetime/immortal.h"
#include "quorvel/types/manifest/toml_schema.h"

namespace quorvel::toml_schema {

const RecordSchema<DriftReference>& drift_reference_schema() {
  // Built on the first call; later calls return the same object.
  static const Immortal<RecordSchema<DriftReference>> schema{RecordSchema<DriftReference>{
      "DriftReference", {required("class_distribution", &DriftReference::class_distribution, map_of(float32()))}}};
  return *schema;
}

}  // namespace quorvel::toml_schema
