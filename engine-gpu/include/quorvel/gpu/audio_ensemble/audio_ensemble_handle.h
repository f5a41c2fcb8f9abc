// A request's handle on one loaded audio frame ensemble. It keeps the
// ensemble's runtime alive for as long as it exists; whether the ensemble may
// still be used is the alive flag it shares with the registry entry.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "quorvel/gpu/audio_ensemble/audio_ensemble_runtime.h"
#include "quorvel/gpu/engine/engine_inner.h"
#include "quorvel/types/result.h"

namespace quorvel::audio_ensemble {

struct AudioEnsembleHandle {
  std::string id;  // the manifest's [ensemble] id
  // Reaches the engine's shared state, which outlives the engine itself: a
  // handle from a torn-down engine still resolves it and reports its
  // ensemble unloaded. Only a reference never set reads as a freed engine.
  std::weak_ptr<const EngineInner> engine;
  std::shared_ptr<const std::atomic<bool>> alive;
  std::shared_ptr<const AudioEnsembleRuntime> runtime;

  // The check every request makes first: "Engine has been freed" when the
  // engine reference does not resolve, then "Model has been unloaded" once the
  // entry was replaced or the engine torn down.
  Result<void> ensure_usable() const;
};

}  // namespace quorvel::audio_ensemble
