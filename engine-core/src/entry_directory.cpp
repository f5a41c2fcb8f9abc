/*
 * Helpers for a model entry's directory that hand failures back as engine errors: an existence
 * test and the error for a directory holding both manifest kinds.
 */
#include "quorvel/core/entry_directory.h"

#include <system_error>

#include "quorvel/types/path_text.h"

namespace quorvel::catalog {

Result<bool> file_exists(const std::filesystem::path& path) {
  std::error_code error;
  const bool exists = std::filesystem::exists(path, error);
  // An absent path is a normal false; only a test that could not be carried out becomes an error.
  if (error) return QuorvelEngineError::io(error);
  return exists;
}

QuorvelEngineError both_manifests_error(const std::filesystem::path& entry_dir) {
  return QuorvelEngineError::invalid_audio_ensemble_manifest("model directory '" + path_display(entry_dir) +
                                                             "' contains both manifest.toml and ensemble.toml");
}

}  // namespace quorvel::catalog
