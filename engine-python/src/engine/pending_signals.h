// Signals that arrive while a batch runs without the interpreter lock. Python
// runs signal handlers on its main thread only, and only when that thread
// asks; a batch on the main thread asks between its pieces of work.
#pragma once

#include <optional>

#include "python_error.h"

namespace quorvel::python {

// Without the lock: on Python's main thread, takes the lock briefly and runs
// the handlers of the signals that arrived; returns the exception one raised
// (KeyboardInterrupt for Ctrl-C). On any other thread there is nothing to
// run, and the lock is not taken. Nothing runs once the interpreter exits.
std::optional<CapturedPyErr> run_pending_signal_handlers();

}  // namespace quorvel::python
