// runs_signal_handlers(): whether batches on the calling thread run the
// handlers of the signals that arrived (Python's main thread).
// call_with_signal_pending(signum, function, *args): raises the signal in C,
// then calls `function` straight away, without a Python instruction between
// them that would run its handler: the handler waits for the first check of
// the call (a native engine method), as for a signal that arrives just as the
// call begins.
#include <csignal>

#include "interpreter/entry_barrier.h"
#include "interpreter/pending_signals.h"
#include "testing_hooks.h"
#include "values/arguments.h"
#include "values/python_ref.h"

namespace quorvel::python::testing {
namespace {

PyObject* runs_signal_handlers(PyObject*, PyObject*) noexcept {
  return guarded([]() -> PyObject* { return PyBool_FromLong(on_main_thread() ? 1 : 0); });
}

PyObject* call_with_signal_pending(PyObject*, PyObject* const* arguments, Py_ssize_t count,
                                   PyObject* keywords) noexcept {
  return guarded([&]() -> PyObject* {
    if (count < 2 || keywords != nullptr) {
      PyErr_SetString(PyExc_TypeError, "call_with_signal_pending(signum, function, *args)");
      return nullptr;
    }
    const long signum = PyLong_AsLong(arguments[0]);
    if (signum == -1 && PyErr_Occurred()) return nullptr;
    const PyRef rest = PyRef::steal(PyTuple_New(count - 2));
    if (!rest) return nullptr;
    for (Py_ssize_t index = 2; index < count; ++index) {
      PyTuple_SetItem(rest.get(), index - 2, Py_NewRef(arguments[index]));
    }
    if (std::raise(static_cast<int>(signum)) != 0) return PyErr_SetFromErrno(PyExc_OSError);
    return PyObject_Call(arguments[1], rest.get(), nullptr);
  });
}

PyMethodDef definitions[] = {
    {"runs_signal_handlers", runs_signal_handlers, METH_NOARGS, nullptr},
    {"call_with_signal_pending", as_py_cfunction(call_with_signal_pending), METH_FASTCALL | METH_KEYWORDS, nullptr},
};

}  // namespace

std::span<PyMethodDef> signal_hooks() { return definitions; }

}  // namespace quorvel::python::testing
