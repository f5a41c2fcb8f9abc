// A runner's ONNX Runtime session behind its mutex.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "quorvel/gpu/ort/session.h"
#include "quorvel/types/poisonable_mutex.h"
#include "quorvel/types/result.h"

namespace quorvel::models {

// A session used by one run at a time. A run whose memory runs out leaves it
// usable; after one that panicked, the model's next run fails with the
// runner's own text, and the runs after it use the session again (ONNX Runtime changes it
// only in calls that do not throw).
class GuardedSession {
 public:
  // `model_id` names the model whose calls run the session.
  GuardedSession(ort::Session session, std::string model_id)
      : session_(std::move(session)), model_id_(std::move(model_id)) {}
  GuardedSession(const GuardedSession&) = delete;
  GuardedSession& operator=(const GuardedSession&) = delete;

  // `work(session)`, a Result, once the session is free. Error:
  // panicked_call_error(`poison_text`, the model id) for the first run after
  // a panic.
  template <class Work>
  auto with_session(std::string_view poison_text, Work&& work) const -> decltype(work(std::declval<ort::Session&>())) {
    return mutex_.with_call_lock(poison_text, model_id_,
                                 [&]() -> decltype(work(session_)) { return std::forward<Work>(work)(session_); });
  }

  const std::string& model_id() const { return model_id_; }

 private:
  mutable PoisonableExclusiveMutex mutex_;
  mutable ort::Session session_;
  std::string model_id_;
};

}  // namespace quorvel::models
