// What one load of an audio frame ensemble built: its manifest, host assets
// and one ONNX Runtime session per member (and for the auxiliary model).
// Never changed after the load; shared by the registry entry and every handle.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/audio/ensemble/ensemble_assets.h"
#include "quorvel/gpu/models/guarded_session.h"
#include "quorvel/types/audio_ensemble/manifest.h"

namespace quorvel::audio_ensemble {

// A member's session behind its own mutex. Its input is bound by position
// (the first declared input, whatever its name); the scores are the output at
// `output_index`, the position of the output the manifest names. Both names
// are those the session declares, kept for the run.
struct MemberSession {
  std::unique_ptr<models::GuardedSession> session;
  std::size_t output_index = 0;
  std::string input_name;
  std::string output_name;
};

struct AudioEnsembleRuntime {
  std::shared_ptr<const AudioEnsembleManifest> manifest;
  audio::AudioEnsembleAssets assets;
  std::vector<MemberSession> members;      // manifest order
  std::optional<MemberSession> auxiliary;  // present exactly with an [auxiliary] table
};

}  // namespace quorvel::audio_ensemble
