// _quorvel_engine_testing: builds what the engine will produce later (records,
// native errors, log events) from Python arguments, through the same binding
// code as _quorvel_engine_core and with its very classes. Never shipped.
#include <Python.h>

#include "engine/embedding_buffer.h"
#include "errors/exception_classes.h"
#include "interpreter/interpreter_exit.h"
#include "interpreter/log_bridge.h"
#include "interpreter/pending_signals.h"
#include "results/result_types.h"
#include "testing_hooks.h"
#include "values/python_ref.h"

namespace quorvel::python::testing {
namespace {

bool add_functions(PyObject* module, std::span<PyMethodDef> definitions) {
  const PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
  if (!module_name) return false;
  for (PyMethodDef& definition : definitions) {
    const PyRef function = PyRef::steal(PyCFunction_NewEx(&definition, module, module_name.get()));
    if (!function || PyModule_AddObjectRef(module, definition.ml_name, function.get()) < 0) return false;
  }
  return true;
}

int execute(PyObject* module) noexcept {
  const PyRef core = PyRef::steal(PyImport_ImportModule("quorvel_engine._quorvel_engine_core"));
  if (!core || !adopt_engine_exception_classes(core.get()) || !adopt_result_classes(core.get())) return -1;
  // This module links its own copy of the logging facade, of the lock
  // guards, of the signal checks and of the embedding arrays, so it needs its
  // own bridge, exit hook, main thread and NumPy.
  if (!register_interpreter_exit_hook() || !record_main_thread() || !install_log_bridge() ||
      !import_numpy_for_arrays()) {
    return -1;
  }
  const bool added = add_functions(module, error_hooks()) && add_functions(module, record_builders()) &&
                     add_functions(module, log_hooks()) && add_functions(module, native_round_trips()) &&
                     add_functions(module, progress_hooks()) && add_functions(module, hold_hooks()) &&
                     add_functions(module, signal_hooks());
  return added ? 0 : -1;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(execute)},
    {0, nullptr},
};

PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_quorvel_engine_testing", "", 0, nullptr, slots, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace quorvel::python::testing

extern "C" PyMODINIT_FUNC PyInit__quorvel_engine_testing() {
  return PyModuleDef_Init(&quorvel::python::testing::definition);
}
