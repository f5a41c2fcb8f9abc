// RawPipelineToml: the whole of pipeline.toml as read, before validation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quorvel/types/manifest/catalog_metadata.h"
#include "quorvel/types/manifest/provenance.h"
#include "quorvel/types/manifest/toml_schema.h"
#include "quorvel/types/result.h"

namespace quorvel {

struct RawPipelineStep {
  std::string role;
  std::string model;
  std::optional<std::string> crop_from;

  friend bool operator==(const RawPipelineStep&, const RawPipelineStep&) = default;
};

// [pipeline]: id and steps, then the seven catalog keys.
struct RawPipeline : RawCatalog {
  std::string id;
  std::vector<RawPipelineStep> steps;

  friend bool operator==(const RawPipeline&, const RawPipeline&) = default;
};

struct RawPipelineToml {
  RawPipeline pipeline;
  std::optional<toml_schema::PresentValue> model;  // present: a model manifest
  std::optional<RawProvenance> provenance;

  friend bool operator==(const RawPipelineToml&, const RawPipelineToml&) = default;
};

// Parses and reads pipeline.toml; every failure is Toml.
Result<RawPipelineToml> read_raw_pipeline_toml(std::string_view text);

}  // namespace quorvel
