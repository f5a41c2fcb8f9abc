#include "engine/pending_signals.h"

#include <Python.h>

#include "gil.h"
#include "python_ref.h"

namespace quorvel::python {
namespace {

// Whether the calling thread is Python's main thread. Needs the lock. When
// that cannot be told, true: a needless check costs far less than a missed
// Ctrl-C.
bool on_main_thread() {
  const PyRef threading = PyRef::steal(PyImport_ImportModule("threading"));
  const PyRef main_thread =
      threading ? PyRef::steal(PyObject_CallMethod(threading.get(), "main_thread", nullptr)) : PyRef();
  const PyRef ident = main_thread ? PyRef::steal(PyObject_GetAttrString(main_thread.get(), "ident")) : PyRef();
  const unsigned long main_ident = ident ? PyLong_AsUnsignedLong(ident.get()) : 0;
  if (PyErr_Occurred() != nullptr) {
    PyErr_Clear();
    return true;
  }
  return main_ident == PyThread_get_thread_ident();
}

}  // namespace

std::optional<CapturedPyErr> PendingSignals::run_handlers() {
  if (on_main_thread_ == false) return std::nullopt;
  GilAcquire gil;
  if (!gil.held()) return std::nullopt;
  if (!on_main_thread_) on_main_thread_ = on_main_thread();
  if (!*on_main_thread_) return std::nullopt;
  // Handlers may be Python functions of the program's own.
  if (gil.call_python([] { return PyErr_CheckSignals(); }) == 0) return std::nullopt;
  return CapturedPyErr::fetch();
}

}  // namespace quorvel::python
