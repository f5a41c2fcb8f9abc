// The records ensemble.toml reads into before its values are checked. They
// live only while one file is loaded.
#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/types/audio_ensemble/manifest.h"
#include "quorvel/types/result.h"

namespace quorvel::audio_ensemble {

// The [ensemble] table.
struct RawAudioEnsembleHeader {
  std::string id;
  std::string kind;
  std::optional<std::string> version;
  std::optional<std::string> description;
  bool is_default = false;
  float frame_rate_hz = 0;
  std::uint64_t frames_per_window = 0;
  std::uint64_t class_count = 0;
  float confidence_threshold = 0;
  std::uint64_t max_classes = 0;
  std::uint64_t inference_batch_size = 200;
  EnsembleCombine combine = EnsembleCombine::Mean;
  std::string labels_file;
  std::string labels_sha256;
};

// The whole document.
struct RawAudioEnsembleToml {
  RawAudioEnsembleHeader ensemble;
  CachedSpectrogramConfig frontend;
  std::vector<AudioEnsembleMember> member;
  std::optional<AudioEnsembleAuxiliary> auxiliary;
  std::optional<ProvenanceRecord> provenance;
  std::optional<DriftReference> drift_reference;
  CatalogMetadata catalog;
};

// Reads a parsed ensemble.toml, checking form and type only. Every failure is
// the "TOML parse error: {}" kind.
Result<RawAudioEnsembleToml> read_audio_ensemble_toml(const toml::table& root);

}  // namespace quorvel::audio_ensemble
