// Signals that arrive while a batch runs without the interpreter lock. Python
// runs signal handlers on its main thread only, and only when that thread
// asks; a batch on the main thread asks between its pieces of work.
#pragma once

#include <optional>

#include "python_error.h"

namespace quorvel::python {

class PendingSignals {
 public:
  // Without the lock: on the main thread, takes the lock briefly and runs
  // the handlers of the signals that arrived; returns the exception one
  // raised (KeyboardInterrupt for Ctrl-C). Elsewhere there is nothing to run:
  // the first call finds that out, and later ones return at once, without
  // the lock. Nothing runs once the interpreter is exiting.
  std::optional<CapturedPyErr> run_handlers();

 private:
  std::optional<bool> on_main_thread_;  // known after the first call
};

}  // namespace quorvel::python
