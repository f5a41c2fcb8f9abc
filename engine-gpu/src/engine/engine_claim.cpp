#include "quorvel/gpu/engine/engine_claim.h"

#include <atomic>

namespace quorvel {
namespace {

// True exactly while an engine exists or is being created.
std::atomic<bool> engine_exists{false};

}  // namespace

Result<EngineClaim> EngineClaim::acquire() {
  if (engine_exists.exchange(true, std::memory_order_seq_cst)) return QuorvelEngineError::engine_already_created();
  return EngineClaim();
}

EngineClaim::EngineClaim(EngineClaim&& other) noexcept : held_(other.held_) { other.held_ = false; }

EngineClaim::~EngineClaim() { release(); }

void EngineClaim::release() noexcept {
  if (!held_) return;
  held_ = false;
  engine_exists.exchange(false, std::memory_order_seq_cst);
}

}  // namespace quorvel
