#include "engine/pending_signals.h"

#include <Python.h>
#include <unistd.h>

#include "gil.h"

namespace quorvel::python {
namespace {

// Python's main thread is the process's first thread, whose thread id is the
// process id. Told without the lock and without running Python code, which
// could itself run the handlers.
bool on_main_thread() { return gettid() == getpid(); }

}  // namespace

std::optional<CapturedPyErr> run_pending_signal_handlers() {
  if (!on_main_thread()) return std::nullopt;
  GilAcquire gil;
  if (!gil.held()) return std::nullopt;
  // Handlers may be Python functions of the program's own.
  if (gil.call_without_holding_exit([] { return PyErr_CheckSignals(); }) == 0) return std::nullopt;
  return CapturedPyErr::fetch();
}

}  // namespace quorvel::python
