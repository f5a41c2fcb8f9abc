#include "interpreter/pending_signals.h"

#include <Python.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>

#include "values/python_ref.h"

namespace quorvel::python {
namespace {

// Set by the first load of the module (the main interpreter's), and in a
// forked child by the fork; 0 before.
std::atomic<unsigned long> main_thread_ident{0};

// The thread that forked is the child's only thread, and Python makes it the
// child's main thread, wherever it ran in the parent. Runs before fork()
// returns in the child, so no check of the child sees the parent's thread.
void forking_thread_is_main() noexcept { main_thread_ident.store(PyThread_get_thread_ident()); }

}  // namespace

bool record_main_thread() {
  const PyRef threading = PyRef::steal(PyImport_ImportModule("threading"));
  if (!threading) return false;
  const PyRef main_thread = PyRef::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr));
  if (!main_thread) return false;
  const PyRef ident = PyRef::steal(PyObject_GetAttrString(main_thread.get(), "ident"));
  if (!ident) return false;
  const unsigned long value = PyLong_AsUnsignedLong(ident.get());
  if (PyErr_Occurred() != nullptr) return false;
  unsigned long unset = 0;
  if (!main_thread_ident.compare_exchange_strong(unset, value)) return true;
  if (const int failed = pthread_atfork(nullptr, nullptr, forking_thread_is_main); failed != 0) {
    main_thread_ident.store(0);
    errno = failed;
    PyErr_SetFromErrno(PyExc_OSError);
    return false;
  }
  return true;
}

// Told without running Python code, which could itself run the handlers.
bool on_main_thread() { return PyThread_get_thread_ident() == main_thread_ident.load(); }

std::optional<CapturedPyErr> run_pending_signal_handlers(GilAcquire& gil) {
  if (!on_main_thread()) return std::nullopt;
  // Handlers may be Python functions of the program's own.
  if (gil.call_without_holding_exit([] { return PyErr_CheckSignals(); }) == 0) return std::nullopt;
  return CapturedPyErr::fetch();
}

std::optional<CapturedPyErr> run_pending_signal_handlers() {
  if (!on_main_thread()) return std::nullopt;
  GilAcquire gil;
  if (!gil.held()) return std::nullopt;
  return run_pending_signal_handlers(gil);
}

}  // namespace quorvel::python
