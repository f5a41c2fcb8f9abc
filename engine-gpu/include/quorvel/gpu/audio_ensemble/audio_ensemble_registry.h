// The engine's loaded audio frame ensembles by manifest id, behind the
// "audio_ensembles" lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "quorvel/gpu/audio_ensemble/audio_ensemble_runtime.h"
#include "quorvel/types/poisonable_mutex.h"

namespace quorvel::audio_ensemble {

// One registry entry: born alive by a load, dead for good once a later load
// of the same id replaces it or the engine is torn down.
struct LoadedAudioEnsemble {
  std::shared_ptr<const AudioEnsembleRuntime> runtime;
  std::shared_ptr<std::atomic<bool>> alive;
  std::filesystem::path manifest_path;  // the ensemble.toml that was read
  // Milliseconds since the Unix epoch of the load or of the latest lookup.
  std::shared_ptr<std::atomic<std::uint64_t>> last_used;
};

struct AudioEnsembleRegistry {
  PoisonableSharedMutex lock;
  std::unordered_map<std::string, LoadedAudioEnsemble> ensembles;
};

// Milliseconds since the Unix epoch, the last-used stamp; 0 when the clock
// reads before the epoch.
std::uint64_t unix_time_ms();

}  // namespace quorvel::audio_ensemble
