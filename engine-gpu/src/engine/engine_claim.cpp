/*
 * Allows one engine at a time per process through a flag that acquire sets and release clears. The
 * exchange tests and sets in one step, so of two racing creators only one gets the claim.
 */
#include "quorvel/gpu/engine/engine_claim.h"

#include <utility>

#include "quorvel/lifetime/per_process.h"

namespace quorvel {
namespace {

// True exactly while an engine of this process exists or is being created.
std::atomic<bool>& engine_exists() {
  static PerProcess<std::atomic<bool>> flags;
  return flags.get([] { return std::atomic<bool>{false}; });
}

}  // namespace

Result<EngineClaim> EngineClaim::acquire() {
  std::atomic<bool>& flag = engine_exists();
  if (flag.exchange(true, std::memory_order_seq_cst)) return QuorvelEngineError::engine_already_created();
  return EngineClaim(&flag);
}

// The source is left with null, so its destructor does not clear the flag under the new owner.
EngineClaim::EngineClaim(EngineClaim&& other) noexcept : flag_(std::exchange(other.flag_, nullptr)) {}

EngineClaim::~EngineClaim() { release(); }

void EngineClaim::release() noexcept {
  if (flag_ == nullptr) return;
  // The pointer is nulled so that the destructor, running after an explicit release, cannot clear
  // a flag that a newer engine has set.
  std::exchange(flag_, nullptr)->exchange(false, std::memory_order_seq_cst);
}

}  // namespace quorvel
