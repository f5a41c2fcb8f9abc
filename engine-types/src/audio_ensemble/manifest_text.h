// The text half of loading an ensemble.toml, apart from the file system.
#pragma once

#include <string_view>

#include "quorvel/types/audio_ensemble/manifest.h"
#include "quorvel/types/result.h"

namespace quorvel::audio_ensemble {

// Parses `text`, refuses a root `model` or `pipeline` key, reads the records
// and validates their values; the failures of load_audio_ensemble_manifest
// after the file has been read.
Result<AudioEnsembleManifest> audio_ensemble_manifest_from_text(std::string_view text);

}  // namespace quorvel::audio_ensemble
