// runs_signal_handlers(): whether batches on the calling thread run the
// handlers of the signals that arrived (Python's main thread).
#include "interpreter/entry_barrier.h"
#include "interpreter/pending_signals.h"
#include "testing_hooks.h"

namespace quorvel::python::testing {
namespace {

PyObject* runs_signal_handlers(PyObject*, PyObject*) noexcept {
  return guarded([]() -> PyObject* { return PyBool_FromLong(on_main_thread() ? 1 : 0); });
}

PyMethodDef definitions[] = {
    {"runs_signal_handlers", runs_signal_handlers, METH_NOARGS, nullptr},
};

}  // namespace

std::span<PyMethodDef> signal_hooks() { return definitions; }

}  // namespace quorvel::python::testing
