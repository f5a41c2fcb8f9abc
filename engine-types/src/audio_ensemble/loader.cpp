#include "quorvel/types/audio_ensemble/loader.h"

#include "manifest/text_file.h"
#include "manifest_text.h"
#include "quorvel/types/readable_file.h"

namespace quorvel {

Result<AudioEnsembleManifest> load_audio_ensemble_manifest(const std::filesystem::path& path) {
  // A directory has metadata and fails below as unreadable text.
  if (!has_metadata(path)) return QuorvelEngineError::manifest_not_found(path);
  QUORVEL_TRY(const std::string text, read_utf8_file(path));
  return audio_ensemble::audio_ensemble_manifest_from_text(text);
}

}  // namespace quorvel
