// Signals that arrive while the engine works without the interpreter lock.
// Python runs signal handlers on its main thread only, and only when that
// thread asks; a batch on the main thread asks at its checks, and the log
// bridge before it hands a record to Python's logging.
#pragma once

#include <optional>

#include "python_error.h"

namespace quorvel::python {

// Records the thread Python runs signal handlers on (threading.main_thread()),
// unless an earlier load of the module did, and from then on, in each forked
// child, the thread that forked (as Python does). Called when the module
// loads, with the lock; false with a Python error.
bool record_main_thread();

// True on the thread record_main_thread() recorded. Needs no lock.
bool on_main_thread();

// Without the lock: on Python's main thread, takes the lock briefly and runs
// the handlers of the signals that arrived; returns the exception one raised
// (KeyboardInterrupt for Ctrl-C). On any other thread there is nothing to
// run, and the lock is not taken. Nothing runs once the interpreter exits.
std::optional<CapturedPyErr> run_pending_signal_handlers();

}  // namespace quorvel::python
