// PipelineManifest: a validated pipeline.toml, one detector step and any
// number of classifier steps in file order, with catalog and provenance.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/types/manifest/catalog_metadata.h"
#include "quorvel/types/manifest/enum_spellings.h"
#include "quorvel/types/manifest/provenance.h"
#include "quorvel/types/result.h"

namespace quorvel {

enum class PipelineRole : std::uint8_t { Detector, Classifier };

template <>
struct EnumSpellings<PipelineRole> {
  static constexpr std::array<EnumEntry<PipelineRole>, 2> entries{{
      {PipelineRole::Detector, "detector", "Detector"},
      {PipelineRole::Classifier, "classifier", "Classifier"},
  }};
};

struct PipelineStep {
  PipelineRole role;
  std::string model;  // the model id as written

  friend bool operator==(const PipelineStep&, const PipelineStep&) = default;
};

struct PipelineManifest {
  std::string id;
  std::vector<PipelineStep> steps;
  CatalogMetadata catalog;
  std::optional<ProvenanceRecord> provenance;

  friend bool operator==(const PipelineManifest&, const PipelineManifest&) = default;
};

// Reads and checks one pipeline.toml: ManifestNotFound (no metadata), Io,
// ExpectedPipelineManifest (a root "model" key), Toml (reading), and
// InvalidPipelineManifest (step roles and crop_from, then the detector count,
// then catalog, then provenance).
Result<PipelineManifest> load_pipeline_manifest(const std::filesystem::path& path);

}  // namespace quorvel
