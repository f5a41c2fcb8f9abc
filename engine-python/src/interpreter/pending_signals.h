// Signals that arrive while the engine works without the interpreter lock.
// Python runs signal handlers on its main thread only, and only when that
// thread asks; a call on the main thread asks at its checks (batches,
// visualize, visualize_audio, export_results), and the log bridge before it
// hands a record to Python's logging.
#pragma once

#include <optional>

#include "errors/python_error.h"
#include "interpreter/gil.h"

namespace quorvel::python {

// Records the thread Python runs signal handlers on (threading.main_thread()),
// unless an earlier load of the module did, and from then on, in each forked
// child, the thread that forked (as Python does). Called when the module
// loads, with the lock; false with a Python error.
bool record_main_thread();

// True on the thread record_main_thread() recorded. Needs no lock.
bool on_main_thread();

// The one way the module runs the handlers of the signals that arrived: on
// Python's main thread, with the lock `gil` holds, runs them and returns the
// exception one raised (KeyboardInterrupt for Ctrl-C); the exit no longer
// waits for `gil` from then on (a handler may never return). On any other
// thread there is nothing to run. Requires gil.held().
std::optional<CapturedPyErr> run_pending_signal_handlers(GilAcquire& gil);

// The same from any thread, with or without the lock: on Python's main
// thread takes it briefly; elsewhere the lock is not taken. Nothing runs
// once the interpreter exits.
std::optional<CapturedPyErr> run_pending_signal_handlers();

}  // namespace quorvel::python
