/*
 * Lends a check to the current thread for the length of a scope, so that code running there can
 * poll it without being handed it. Scopes nest, and leaving one restores the check it displaced.
 */
#include "quorvel/types/interrupt_check.h"

#include <system_error>
#include <utility>

namespace quorvel {
namespace {

// The check lent to this thread, if any.
thread_local const InterruptCheck* lent_check = nullptr;

}  // namespace

// Just the address is kept, so the check must outlive this scope.
ScopedInterruptCheck::ScopedInterruptCheck(const InterruptCheck& check) : outer_(std::exchange(lent_check, &check)) {}

ScopedInterruptCheck::~ScopedInterruptCheck() { lent_check = outer_; }

bool interrupt_requested() { return lent_check != nullptr && *lent_check && (*lent_check)(); }

QuorvelEngineError interrupted_error() {
  return QuorvelEngineError::io(std::make_error_code(std::errc::operation_canceled));
}

}  // namespace quorvel
