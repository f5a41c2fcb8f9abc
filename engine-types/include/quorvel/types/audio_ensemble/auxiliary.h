// The optional auxiliary model of an audio frame ensemble ([auxiliary]) and
// the merges that fold its classes into the ensemble's ([[auxiliary.merge]]).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "quorvel/types/audio_ensemble/cached_spectrogram_config.h"

namespace quorvel {

// How a merged auxiliary score combines with the ensemble's score.
enum class AuxiliaryMergeOp : std::uint8_t {
  Max,
};

// Folds the auxiliary label `from` into the ensemble label `to`.
struct AuxiliaryMerge {
  std::string from;
  std::string to;

  friend bool operator==(const AuxiliaryMerge&, const AuxiliaryMerge&) = default;
};

struct AudioEnsembleAuxiliary {
  std::string id;
  std::string file;  // ONNX file, relative to the directory of ensemble.toml
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::string input_name;
  std::string output_name;
  std::string labels_file;  // relative to the directory of ensemble.toml
  std::string labels_sha256;
  std::uint64_t class_count = 0;
  std::uint64_t frames_per_window = 0;
  float frame_rate_hz = 0;
  float offset_s = 0;
  bool lead_window = false;
  AuxiliaryMergeOp operation = AuxiliaryMergeOp::Max;
  CachedSpectrogramConfig frontend;
  std::vector<AuxiliaryMerge> merge;  // file order

  friend bool operator==(const AudioEnsembleAuxiliary&, const AudioEnsembleAuxiliary&) = default;
};

}  // namespace quorvel
