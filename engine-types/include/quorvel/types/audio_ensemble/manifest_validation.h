// The value checks of a whole audio frame ensemble manifest.
#pragma once

#include "quorvel/types/audio_ensemble/manifest.h"
#include "quorvel/types/result.h"

namespace quorvel::audio_ensemble {

// Checks the header, the root front-end, the frame count, the members, the
// auxiliary model and the catalog's family list, in that order, and returns
// the first failure: the invalid-manifest kind, or the path-traversal kind for
// an asset path that escapes the ensemble's directory.
Result<void> validate_audio_ensemble_manifest(const AudioEnsembleManifest& manifest);

}  // namespace quorvel::audio_ensemble
