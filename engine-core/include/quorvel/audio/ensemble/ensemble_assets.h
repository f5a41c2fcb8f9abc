// The host-side assets of an audio frame ensemble: its labels, its
// cached-spectrogram front-end and, with an auxiliary model, the auxiliary's
// labels, front-end and class merges. Every asset is checked against its digest.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/audio/cached_spectrogram/cached_spectrogram_frontend.h"
#include "quorvel/types/audio_ensemble/manifest.h"
#include "quorvel/types/result.h"

namespace quorvel::audio {

struct AuxiliaryAssets {
  CachedSpectrogramFrontend frontend;
  std::vector<std::string> labels;  // position = the auxiliary's class index
  // (auxiliary class index, primary class index), one per merge entry in manifest order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merges;
};

struct AudioEnsembleAssets {
  CachedSpectrogramFrontend frontend;
  std::vector<std::string> labels;  // position = class index of every member's output
  std::optional<AuxiliaryAssets> auxiliary;

  // Loads the assets of `manifest`, whose paths are relative to the directory
  // of `manifest_path`: primary labels, primary front-end, then the
  // auxiliary's. Returns the first error met: those of load_labels_with_hash
  // and CachedSpectrogramFrontend::load, or "Invalid audio frame ensemble
  // manifest: {}" for a merge name missing from its label list.
  static Result<AudioEnsembleAssets> load(const std::filesystem::path& manifest_path,
                                          const AudioEnsembleManifest& manifest);
};

}  // namespace quorvel::audio
