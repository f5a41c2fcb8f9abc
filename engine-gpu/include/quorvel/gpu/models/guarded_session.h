// A runner's ONNX Runtime session behind its mutex.
#pragma once

#include <mutex>
#include <string_view>

#include "quorvel/gpu/ort/session.h"
#include "quorvel/types/poisonable_mutex.h"
#include "quorvel/types/result.h"

namespace quorvel::models {

// A session used by one run at a time. A holder that unwound poisons it for
// good: every later lock fails with the runner's own text.
class GuardedSession {
 public:
  explicit GuardedSession(ort::Session session) : session_(std::move(session)) {}
  GuardedSession(const GuardedSession&) = delete;
  GuardedSession& operator=(const GuardedSession&) = delete;

  struct Access {
    PoisonableExclusiveMutex::Locked<std::unique_lock<std::mutex>> locked;
    ort::Session& session;
  };

  // Blocks until free. Error: "ONNX Runtime error: {}" with `poison_text`.
  Result<Access> lock(std::string_view poison_text) const;

 private:
  mutable PoisonableExclusiveMutex mutex_;
  mutable ort::Session session_;
};

}  // namespace quorvel::models
