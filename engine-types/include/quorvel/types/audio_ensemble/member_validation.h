// The value checks of one ensemble member.
#pragma once

#include "quorvel/types/audio_ensemble/member.h"
#include "quorvel/types/result.h"

namespace quorvel::audio_ensemble {

// Checks the member's own keys in declaration order and returns the first
// failure (invalid-manifest kind, or path-traversal for its file). Uniqueness
// among members is the manifest's check.
Result<void> validate_member(const AudioEnsembleMember& member);

}  // namespace quorvel::audio_ensemble
