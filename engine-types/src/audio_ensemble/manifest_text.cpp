/*
 * Turns the text of an ensemble.toml into a checked manifest. The text is parsed once, the root
 * keys are looked at, the records are read into raw structs and moved into the manifest, and only
 * then are their values validated. The first step that fails ends the load with its own error.
 */
#include "manifest_text.h"

#include <utility>

#include "quorvel/types/audio_ensemble/manifest_validation.h"
#include "quorvel/types/manifest/toml_schema.h"
#include "raw_ensemble_toml.h"

namespace quorvel::audio_ensemble {
namespace {

// The keys that mark a model or pipeline manifest, whatever their value.
bool is_another_manifest_type(const toml::table& root) { return root.contains("model") || root.contains("pipeline"); }

// Empties raw as it goes: strings, members and optional tables are moved out, so the caller must
// not read raw afterwards. The header's fields become direct fields of the manifest.
AudioEnsembleManifest into_manifest(RawAudioEnsembleToml&& raw) {
  RawAudioEnsembleHeader& header = raw.ensemble;
  return AudioEnsembleManifest{
      .id = std::move(header.id),
      .kind = std::move(header.kind),
      .version = std::move(header.version),
      .description = std::move(header.description),
      .is_default = header.is_default,
      .frame_rate_hz = header.frame_rate_hz,
      .frames_per_window = header.frames_per_window,
      .class_count = header.class_count,
      .confidence_threshold = header.confidence_threshold,
      .max_classes = header.max_classes,
      .inference_batch_size = header.inference_batch_size,
      .combine = header.combine,
      .labels_file = std::move(header.labels_file),
      .labels_sha256 = std::move(header.labels_sha256),
      .frontend = std::move(raw.frontend),
      .members = std::move(raw.member),
      .auxiliary = std::move(raw.auxiliary),
      .provenance = std::move(raw.provenance),
      .drift_reference = std::move(raw.drift_reference),
      .catalog = std::move(raw.catalog),
  };
}

}  // namespace

Result<AudioEnsembleManifest> audio_ensemble_manifest_from_text(std::string_view text) {
  // A syntax error is the TOML kind, never another manifest type; the one parse
  // serves both the manifest-type check and the record reading.
  QUORVEL_TRY(toml::table root, toml_schema::parse_document(text));
  // Tested before the records are read, so that a model manifest is reported as the wrong type and
  // not as a malformed ensemble.
  if (is_another_manifest_type(root)) return QuorvelEngineError::expected_audio_ensemble_manifest();
  QUORVEL_TRY(RawAudioEnsembleToml raw, read_audio_ensemble_toml(root));
  AudioEnsembleManifest manifest = into_manifest(std::move(raw));
  // The check yields a Result<void>, so its error has to be taken out to fit this function's
  // result type.
  if (auto checked = validate_audio_ensemble_manifest(manifest); !checked) return std::move(checked).error();
  return manifest;
}

}  // namespace quorvel::audio_ensemble
