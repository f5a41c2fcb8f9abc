/*
 * Loads the label lists and spectrogram frontends that an ensemble manifest names, for the primary
 * model and for an optional auxiliary one. File names are taken relative to the manifest's own
 * folder. Labels come first, because the auxiliary part needs both label lists to turn its merges
 * from names into index pairs. The first step that fails ends the load with its error, so a caller
 * gets either a full set of assets or none.
 */
#include "quorvel/audio/ensemble/ensemble_assets.h"

#include <algorithm>

#include "quorvel/audio/ensemble/ensemble_labels.h"

namespace quorvel::audio {
namespace {

// The position of the first label equal to `name` (case-sensitive).
std::optional<std::uint64_t> first_position(const std::vector<std::string>& labels, const std::string& name) {
  const auto found = std::find(labels.begin(), labels.end(), name);
  if (found == labels.end()) return std::nullopt;
  return static_cast<std::uint64_t>(found - labels.begin());
}

// Turns each merge into an (auxiliary index, primary index) pair, in manifest order. With
// auxiliary labels rain, dog and primary labels cat, dog, bird, a merge from dog to bird gives (1,
// 2). One unknown name on either side fails the whole list, and repeated merges are kept as
// repeated pairs.
Result<std::vector<std::pair<std::uint64_t, std::uint64_t>>> resolve_merges(
    const std::vector<AuxiliaryMerge>& merges, const std::vector<std::string>& auxiliary_labels,
    const std::string& auxiliary_labels_file, const std::vector<std::string>& primary_labels,
    const std::string& primary_labels_file) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs;
  for (const AuxiliaryMerge& merge : merges) {
    const std::optional<std::uint64_t> from = first_position(auxiliary_labels, merge.from);
    if (!from) {
      return QuorvelEngineError::invalid_audio_ensemble_manifest("auxiliary label '" + merge.from +
                                                                 "' is not present in '" + auxiliary_labels_file + "'");
    }
    const std::optional<std::uint64_t> to = first_position(primary_labels, merge.to);
    if (!to) {
      return QuorvelEngineError::invalid_audio_ensemble_manifest("primary label '" + merge.to +
                                                                 "' is not present in '" + primary_labels_file + "'");
    }
    pairs.emplace_back(*from, *to);
  }
  return pairs;
}

Result<AuxiliaryAssets> load_auxiliary(const std::filesystem::path& base, const AudioEnsembleAuxiliary& auxiliary,
                                       const std::vector<std::string>& primary_labels,
                                       const std::string& primary_labels_file) {
  QUORVEL_TRY(std::vector<std::string> labels,
              load_labels_with_hash(base, auxiliary.labels_file, auxiliary.labels_sha256, auxiliary.class_count));
  QUORVEL_TRY(CachedSpectrogramFrontend frontend, CachedSpectrogramFrontend::load(base, auxiliary.frontend));
  QUORVEL_TRY(auto merges,
              resolve_merges(auxiliary.merge, labels, auxiliary.labels_file, primary_labels, primary_labels_file));
  // The labels may be moved only here, after resolve_merges has read them.
  return AuxiliaryAssets{std::move(frontend), std::move(labels), std::move(merges)};
}

}  // namespace

Result<AudioEnsembleAssets> AudioEnsembleAssets::load(const std::filesystem::path& manifest_path,
                                                      const AudioEnsembleManifest& manifest) {
  // A bare file name such as manifest.json has no parent path, so its assets are looked up in the
  // current directory.
  const std::filesystem::path base = manifest_path.has_parent_path() ? manifest_path.parent_path() : ".";
  QUORVEL_TRY(std::vector<std::string> labels,
              load_labels_with_hash(base, manifest.labels_file, manifest.labels_sha256, manifest.class_count));
  QUORVEL_TRY(CachedSpectrogramFrontend frontend, CachedSpectrogramFrontend::load(base, manifest.frontend));
  std::optional<AuxiliaryAssets> auxiliary;
  if (manifest.auxiliary) {
    // Needs the primary labels to resolve merge targets, so it must run before they are moved into
    // the result.
    QUORVEL_TRY(AuxiliaryAssets loaded, load_auxiliary(base, *manifest.auxiliary, labels, manifest.labels_file));
    auxiliary = std::move(loaded);
  }
  return AudioEnsembleAssets{std::move(frontend), std::move(labels), std::move(auxiliary)};
}

}  // namespace quorvel::audio
