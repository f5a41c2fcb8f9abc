#include "quorvel/types/audio_ensemble/loader.h"

#include <system_error>

#include "manifest_text.h"
#include "text_file.h"

namespace quorvel {

Result<AudioEnsembleManifest> load_audio_ensemble_manifest(const std::filesystem::path& path) {
  // Any failure to get the metadata (absent, no permission, a missing
  // directory on the way) reads as "not found"; a directory passes here and
  // fails as unreadable text below.
  std::error_code status_error;
  const std::filesystem::file_status metadata = std::filesystem::status(path, status_error);
  if (status_error || metadata.type() == std::filesystem::file_type::not_found) {
    return QuorvelEngineError::manifest_not_found(path);
  }
  QUORVEL_TRY(const std::string text, audio_ensemble::read_utf8_file(path));
  return audio_ensemble::audio_ensemble_manifest_from_text(text);
}

}  // namespace quorvel
