// RawModelToml: the whole of manifest.toml as read, before validation; and
// its [model] and [drift_reference] records.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "quorvel/types/manifest/catalog_metadata.h"
#include "quorvel/types/manifest/crop_config.h"
#include "quorvel/types/manifest/labels.h"
#include "quorvel/types/manifest/provenance.h"
#include "quorvel/types/result.h"
#include "raw_inference.h"
#include "raw_postprocessing.h"
#include "raw_preprocessing.h"

namespace quorvel {

// [model]: identity, files and checksums, then the seven catalog keys.
struct RawModel : RawCatalog {
  std::string id;
  std::string format;
  std::string file;
  std::optional<std::string> file_fp16;
  bool is_default = false;
  std::optional<std::string> subtype;
  std::optional<std::string> onnx_sha256;
  std::optional<std::uint64_t> onnx_size_bytes;
  std::optional<std::string> version;
  std::optional<std::string> description;

  friend bool operator==(const RawModel&, const RawModel&) = default;
};

struct RawDriftReference {
  std::map<std::string, float> class_distribution;

  friend bool operator==(const RawDriftReference&, const RawDriftReference&) = default;
};

struct RawModelToml {
  RawModel model;
  RawPreprocessing preprocessing;
  RawInference inference;
  RawPostprocessing postprocessing;
  std::optional<RawLabels> labels;
  std::optional<RawProvenance> provenance;
  std::optional<RawDriftReference> drift_reference;
  std::optional<RawEmbedding> embedding;
  std::optional<RawCrop> crop;

  friend bool operator==(const RawModelToml&, const RawModelToml&) = default;
};

// Parses and reads manifest.toml; every failure is Toml.
Result<RawModelToml> read_raw_model_toml(std::string_view text);

namespace toml_schema {
// "struct RawModel"; the array form must reach positions 0 to 2.
const RecordSchema<RawModel>& raw_model_schema();
}  // namespace toml_schema

}  // namespace quorvel
