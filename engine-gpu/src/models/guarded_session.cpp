/*
 * Hands out the session together with its held lock, or an error with the caller's text if
 * poisoned.
 */
#include "quorvel/gpu/models/guarded_session.h"

#include <string>

namespace quorvel::models {

Result<GuardedSession::Access> GuardedSession::lock(std::string_view poison_text) const {
  auto locked = mutex_.lock();
  if (locked.poisoned) return QuorvelEngineError::ort(std::string(poison_text));
  return Access{std::move(locked), session_};
}

}  // namespace quorvel::models
