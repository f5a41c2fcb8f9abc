// The stop of a module function's native work without the interpreter lock:
// a signal whose handler raises (KeyboardInterrupt for Ctrl-C) stops the
// work at its next ask of the stop scope, and the exception is kept to be
// raised in place of the function's result.
#pragma once

#include <optional>
#include <utility>

#include "pending_signals.h"
#include "python_error.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel::python {

// Lends the calling thread a stop scope that runs the pending signal
// handlers. Make it before releasing the lock, on the thread that works.
class HandlerStopScope {
 public:
  HandlerStopScope() = default;
  HandlerStopScope(const HandlerStopScope&) = delete;
  HandlerStopScope& operator=(const HandlerStopScope&) = delete;

  // The exception a handler raised, if one did.
  std::optional<CapturedPyErr> take_raised() { return std::exchange(raised_, std::nullopt); }

 private:
  std::optional<CapturedPyErr> raised_;
  const StopCheck raised_by_a_handler_ = [this] {
    raised_ = run_pending_signal_handlers();
    return raised_.has_value();
  };
  const StopScope scope_{raised_by_a_handler_};
};

}  // namespace quorvel::python
