// The module _quorvel_engine_core: its definition (multi-phase initialisation,
// no per-module state) and the module body that registers everything.
#include <Python.h>

#include <array>
#include <string>

#include "engine/embedding_buffer.h"
#include "engine/py_engine.h"
#include "errors/exception_classes.h"
#include "errors/exception_pickling.h"
#include "interpreter/entry_barrier.h"
#include "interpreter/interpreter_exit.h"
#include "interpreter/log_bridge.h"
#include "interpreter/pending_signals.h"
#include "module/module_export.h"
#include "module/module_functions.h"
#include "module/module_summarize.h"
#include "module/module_visualize.h"
#include "module/module_visualize_audio.h"
#include "module/test_hook_functions.h"
#include "quorvel/gpu/ort/telemetry.h"
#include "results/result_types.h"
#include "values/python_ref.h"

namespace quorvel::python {
namespace {

// PyModule_AddObjectRef takes a reference of its own, so the caller keeps the one it holds and
// still has to release it. The name is copied into a std::string because the C API needs a
// terminating NUL, which a string_view does not promise. False leaves the Python error set.
bool add_object(PyObject* module, std::string_view name, PyObject* object) {
  return PyModule_AddObjectRef(module, std::string(name).c_str(), object) == 0;
}

bool add_exception_classes(PyObject* module) {
  // The class pointer is used without being released here, unlike the functions and the engine
  // class below, which a PyRef holds.
  for (const EngineExceptionClass which : kEngineExceptionClasses) {
    PyObject* exception_class = engine_exception_class(which);
    if (exception_class == nullptr || !add_object(module, short_name(which), exception_class)) return false;
  }
  return true;
}

// Module functions in registration order.
const std::array kModuleFunctions = {
    &hash_file_definition,
    &day_night_definition,
    &verify_model_definition,
    &summarize_definition,
    &visualize_definition,
    &visualize_audio_definition,
    &export_results_definition,
    &emit_test_warn_definition,
    &invoke_test_progress_callback_definition,
    &restore_engine_error_definition,
};

bool add_functions(PyObject* module) {
  // The name becomes each function's __module__, and the module itself is passed as the function's
  // self.
  const PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
  if (!module_name) return false;
  for (PyMethodDef* definition : kModuleFunctions) {
    // The function object keeps the pointer to its PyMethodDef instead of copying it, so the
    // definitions must live as long as the process.
    const PyRef function = PyRef::steal(PyCFunction_NewEx(definition, module, module_name.get()));
    if (!function || !add_object(module, definition->ml_name, function.get())) return false;
  }
  return true;
}

bool add_engine_class(PyObject* module) {
  const PyRef engine_class = PyRef::steal(reinterpret_cast<PyObject*>(create_py_engine_class(module)));
  return engine_class && add_object(module, "PyEngine", engine_class.get());
}

bool add_result_classes(PyObject* module) {
  for (const ResultClass which : kResultClasses) {
    PyTypeObject* type = create_result_class(which, module);
    if (type == nullptr || !add_object(module, short_name(which), reinterpret_cast<PyObject*>(type))) return false;
  }
  return true;
}

int execute_module_body(PyObject* module) noexcept {
  return guarded(
      [&] {
        if (!PyModule_Check(module)) {
          PyErr_SetString(PyExc_TypeError, "the module body needs a module object");
          return -1;
        }
        // The order matters: a refused sub-interpreter stops here before anything process-wide is
        // registered. The main thread is recorded before the log bridge goes in, because the
        // bridge runs pending signal handlers before it hands on a record, and on_main_thread()
        // matches no thread while the stored ident is 0.
        if (!refuse_sub_interpreter() || !register_interpreter_exit_hook() || !record_main_thread()) return -1;
        // Before any engine thread exists, while this thread holds the interpreter lock.
        ort::switch_telemetry_off();
        if (!install_log_bridge() || !import_numpy_for_arrays()) return -1;
        // The chain stops at the first step that fails, whose Python error then fails the import.
        const bool registered = add_exception_classes(module) && add_engine_class(module) && add_functions(module) &&
                                add_result_classes(module) && register_engine_error_pickling(module);
        return registered ? 0 : -1;
      },
      -1);
}

// The import machinery runs the exec slot once the module object exists; the zero entry ends the
// list.
PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(execute_module_body)},
    {0, nullptr},
};

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT, "_quorvel_engine_core", "", 0, nullptr, module_slots, nullptr, nullptr, nullptr,
};

}  // namespace
}  // namespace quorvel::python

// Only hands back the static definition; creating the module and running its body is left to the
// import machinery. The symbol must be PyInit_ followed by the module name, so the leading
// underscore of _quorvel_engine_core gives two in a row.
extern "C" PyMODINIT_FUNC PyInit__quorvel_engine_core() {
  return PyModuleDef_Init(&quorvel::python::module_definition);
}
