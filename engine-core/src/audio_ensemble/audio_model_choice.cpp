/*
 * Resolves an id to a loading decision without loading anything: what is already loaded wins, an
 * ensemble before a model, and only otherwise do the manifests on disk decide.
 */
#include "quorvel/audio_ensemble/audio_model_choice.h"

#include <utility>

#include "quorvel/core/entry_directory.h"
#include "quorvel/core/model_id.h"

namespace quorvel::audio_ensemble {

Result<AudioModelChoice> choose_audio_model(std::string_view id, const std::filesystem::path& model_dir,
                                            const std::function<bool()>& ensemble_is_loaded,
                                            const std::function<bool()>& model_is_loaded) {
  // Must come first, since the id becomes a path component below.
  if (auto checked = catalog::validate_model_id(id); !checked) return std::move(checked).error();
  if (ensemble_is_loaded()) return AudioModelChoice::LoadedEnsemble;
  if (model_is_loaded()) return AudioModelChoice::LoadedModel;
  const std::filesystem::path entry_dir = model_dir / id;
  QUORVEL_TRY(const bool has_model_manifest, catalog::file_exists(entry_dir / "manifest.toml"));
  QUORVEL_TRY(const bool has_ensemble_manifest, catalog::file_exists(entry_dir / "ensemble.toml"));
  // Tested before the single cases, which would otherwise silently pick the plain model for an
  // ambiguous directory.
  if (has_model_manifest && has_ensemble_manifest) return catalog::both_manifests_error(entry_dir);
  if (has_model_manifest) return AudioModelChoice::LoadModel;
  if (has_ensemble_manifest) return AudioModelChoice::LoadEnsemble;
  return QuorvelEngineError::manifest_not_found(entry_dir / "manifest.toml");
}

}  // namespace quorvel::audio_ensemble
