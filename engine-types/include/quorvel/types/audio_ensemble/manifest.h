// The validated description of an audio frame ensemble, read from its
// ensemble.toml. Every value is kept exactly as written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/types/audio_ensemble/auxiliary.h"
#include "quorvel/types/audio_ensemble/cached_spectrogram_config.h"
#include "quorvel/types/audio_ensemble/member.h"
#include "quorvel/types/manifest/catalog_metadata.h"
#include "quorvel/types/manifest/drift_reference.h"
#include "quorvel/types/manifest/provenance.h"

namespace quorvel {

// How the members' frame maps are combined.
enum class EnsembleCombine : std::uint8_t {
  Mean,  // element-wise average over the members that produced windows
};

struct AudioEnsembleManifest {
  std::string id;
  std::string kind;
  std::optional<std::string> version;
  std::optional<std::string> description;
  bool is_default = false;  // the header's `default` flag
  float frame_rate_hz = 0;
  std::uint64_t frames_per_window = 0;
  std::uint64_t class_count = 0;
  float confidence_threshold = 0;
  std::uint64_t max_classes = 0;
  std::uint64_t inference_batch_size = 0;
  EnsembleCombine combine = EnsembleCombine::Mean;
  std::string labels_file;  // relative to the directory of ensemble.toml
  std::string labels_sha256;
  CachedSpectrogramConfig frontend;
  std::vector<AudioEnsembleMember> members;  // file order
  std::optional<AudioEnsembleAuxiliary> auxiliary;
  std::optional<ProvenanceRecord> provenance;
  std::optional<DriftReference> drift_reference;
  CatalogMetadata catalog;

  friend bool operator==(const AudioEnsembleManifest&, const AudioEnsembleManifest&) = default;
};

}  // namespace quorvel
