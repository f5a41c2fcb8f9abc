// The audio_ensembles registry's lookups and its teardown.
#include <chrono>

#include "quorvel/gpu/engine/engine.h"

namespace quorvel {

std::uint64_t audio_ensemble::unix_time_ms() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

std::optional<audio_ensemble::AudioEnsembleHandle> Engine::get_audio_ensemble_handle(std::string_view id) const {
  using Found = std::optional<audio_ensemble::AudioEnsembleHandle>;
  // A lookup takes no model's poison: the refusal after a panic belongs to
  // the next load of that ensemble.
  return audio_ensembles_->lock.with_lock_shared([&]() -> Found {
    const auto found = audio_ensembles_->ensembles.find(std::string(id));
    if (found == audio_ensembles_->ensembles.end() || !found->second.alive->load()) return std::nullopt;
    const audio_ensemble::LoadedAudioEnsemble& entry = found->second;
    entry.last_used->store(audio_ensemble::unix_time_ms(), std::memory_order_release);
    return audio_ensemble::AudioEnsembleHandle{std::string(id), inner_, entry.alive, entry.runtime};
  });
}

void Engine::mark_audio_ensembles_dead() noexcept {
  const auto locked = audio_ensembles_->lock.lock();
  for (const auto& [id, entry] : audio_ensembles_->ensembles) entry.alive->store(false);
  audio_ensembles_->ensembles = {};
}

}  // namespace quorvel
