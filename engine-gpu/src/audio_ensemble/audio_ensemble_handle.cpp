/*
 * Lets a handle be used only while its engine exists and its ensemble is still marked alive.
 */
#include "quorvel/gpu/audio_ensemble/audio_ensemble_handle.h"

namespace quorvel::audio_ensemble {

Result<void> AudioEnsembleHandle::ensure_usable() const {
  if (engine.expired()) return QuorvelEngineError::engine_freed();
  if (!alive->load()) return QuorvelEngineError::model_unloaded();
  return ok();
}

}  // namespace quorvel::audio_ensemble
