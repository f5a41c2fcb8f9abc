/*
 * Loads a pipeline manifest from disk and turns its raw TOML into a checked PipelineManifest, or
 * into the first error met. load_pipeline_manifest tests that the path exists, reads the text,
 * screens out model manifests and parses the rest; validate then builds the result from the raw
 * tables. Rules broken by the steps, the catalog or the provenance come back as
 * invalid_pipeline_manifest.
 */
#include "quorvel/types/manifest/pipeline_manifest.h"

#include <string>

#include "quorvel/types/readable_file.h"
#include "raw_pipeline_toml.h"
#include "text_file.h"

namespace quorvel {
namespace {

QuorvelEngineError invalid(std::string message) {
  return QuorvelEngineError::invalid_pipeline_manifest(std::move(message));
}

// crop_from is checked but not stored: a classifier with crop_from = 'detector' and one without it
// give the same PipelineStep.
Result<PipelineStep> validate_step(const RawPipelineStep& step) {
  if (step.role == "detector") {
    if (step.crop_from) return invalid("detector pipeline steps cannot set crop_from");
    return PipelineStep{PipelineRole::Detector, step.model};
  }
  if (step.role == "classifier") {
    if (step.crop_from && *step.crop_from != "detector") {
      return invalid("classifier crop_from must be 'detector', got '" + *step.crop_from + "'");
    }
    return PipelineStep{PipelineRole::Classifier, step.model};
  }
  return invalid("Unknown pipeline step role: '" + step.role + "'");
}

Result<PipelineManifest> validate(RawPipelineToml raw) {
  if (raw.model) return QuorvelEngineError::expected_pipeline_manifest();
  PipelineManifest manifest;
  manifest.id = raw.pipeline.id;
  std::uint32_t detector_steps = 0;
  for (const RawPipelineStep& raw_step : raw.pipeline.steps) {
    QUORVEL_TRY(PipelineStep step, validate_step(raw_step));
    if (step.role == PipelineRole::Detector) ++detector_steps;
    manifest.steps.push_back(std::move(step));
  }
  // Tested after the loop, so a bad step is reported before a wrong total. Steps detector,
  // classifier, classifier give 1 and pass; an empty list gives "found 0".
  if (detector_steps != 1) {
    return invalid("Pipeline must have exactly one detector step, found " + std::to_string(detector_steps));
  }
  // The RawCatalog part of raw.pipeline may be left moved-from here, so nothing may read those
  // fields afterwards.
  auto catalog = build_catalog_metadata(std::move(static_cast<RawCatalog&>(raw.pipeline)));
  if (auto* refusal = std::get_if<Refusal>(&catalog)) return invalid(std::move(refusal->message));
  manifest.catalog = std::get<CatalogMetadata>(std::move(catalog));
  if (raw.provenance) {
    auto provenance = build_provenance_record(std::move(*raw.provenance));
    if (auto* refusal = std::get_if<Refusal>(&provenance)) return invalid(std::move(refusal->message));
    manifest.provenance = std::get<ProvenanceRecord>(std::move(provenance));
  }
  return manifest;
}

}  // namespace

Result<PipelineManifest> load_pipeline_manifest(const std::filesystem::path& path) {
  if (!has_metadata(path)) return QuorvelEngineError::manifest_not_found(path);
  QUORVEL_TRY(const std::string text, read_utf8_file(path));
  // A model manifest handed in here is named as such, not as a reading error.
  if (Result<toml::table> plain = toml_schema::parse_document(text); plain && plain->contains("model")) {
    return QuorvelEngineError::expected_pipeline_manifest();
  }
  // A failed parse_document skips the branch above without an error, which leaves the reporting to
  // this call.
  QUORVEL_TRY(RawPipelineToml raw, read_raw_pipeline_toml(text));
  return validate(std::move(raw));
}

}  // namespace quorvel
