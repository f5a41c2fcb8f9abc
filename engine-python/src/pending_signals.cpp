#include "pending_signals.h"

#include <Python.h>

#include <atomic>

#include "python_ref.h"

namespace quorvel::python {
namespace {

// Set by the first load of the module (the main interpreter's); 0 before.
std::atomic<unsigned long> main_thread_ident{0};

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
  main_thread_ident.compare_exchange_strong(unset, value);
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
