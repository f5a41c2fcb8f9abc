/*
 * Makes the engine's exceptions picklable through copyreg's dispatch table. Registration ties one
 * reducer to each class; pickling calls it to turn an instance into a class name, args and
 * attributes, and unpickling passes the name and args to the restore function, which looks the
 * class up again. Both directions search kEngineExceptionClasses, so the short names are part of
 * the pickled format: changing one makes existing pickles of that class fail with ValueError.
 */
#include "errors/exception_pickling.h"

#include <optional>
#include <string_view>

#include "errors/exception_classes.h"
#include "interpreter/entry_barrier.h"
#include "values/python_ref.h"

namespace quorvel::python {
namespace {

std::optional<EngineExceptionClass> class_named(std::string_view name) {
  for (const EngineExceptionClass which : kEngineExceptionClasses) {
    if (short_name(which) == name) return which;
  }
  return std::nullopt;
}

std::optional<EngineExceptionClass> class_of(PyObject* exception) {
  for (const EngineExceptionClass which : kEngineExceptionClasses) {
    // Compares type identity, so an instance of a Python subclass matches nothing and the reducer
    // raises TypeError.
    if (reinterpret_cast<PyObject*>(Py_TYPE(exception)) == engine_exception_class(which)) return which;
  }
  return std::nullopt;
}

// `module` is the function's self: the module that carries _restore_engine_error.
PyObject* reduce_engine_error(PyObject* module, PyObject* exception) noexcept {
  return guarded([&]() -> PyObject* {
    const std::optional<EngineExceptionClass> which = class_of(exception);
    if (!which) {
      PyErr_SetString(PyExc_TypeError, "not an instance of an engine exception class");
      return nullptr;
    }
    // Pickle stores this function by reference, so it must be reachable on the module under its
    // ml_name.
    const PyRef restore = PyRef::steal(PyObject_GetAttrString(module, restore_engine_error_definition.ml_name));
    const PyRef name = PyRef::steal(
        PyUnicode_FromStringAndSize(short_name(*which).data(), static_cast<Py_ssize_t>(short_name(*which).size())));
    const PyRef args = PyRef::steal(PyObject_GetAttrString(exception, "args"));
    const PyRef attributes = PyRef::steal(PyObject_GetAttrString(exception, "__dict__"));
    if (!restore || !name || !args || !attributes) return nullptr;
    // Pickle skips the state step for None. A non-empty dict carries attributes set on the
    // instance, such as notes from add_note.
    PyObject* state = PyDict_Size(attributes.get()) > 0 ? attributes.get() : Py_None;
    // "O" takes new references, so the tuple outlives the PyRefs. args stays nested: ("boom",)
    // gives (restore, (name, ("boom",)), state).
    return Py_BuildValue("(O(OO)O)", restore.get(), name.get(), args.get(), state);
  });
}

PyMethodDef reduce_engine_error_definition = {"_reduce_engine_error", reduce_engine_error, METH_O, nullptr};

PyObject* restore_engine_error(PyObject*, PyObject* arguments) noexcept {
  return guarded([&]() -> PyObject* {
    const char* name = nullptr;
    PyObject* args = nullptr;
    // Both results are borrowed from `arguments`; "s" also rejects a name with an embedded null.
    if (!PyArg_ParseTuple(arguments, "sO!:_restore_engine_error", &name, &PyTuple_Type, &args)) return nullptr;
    const std::optional<EngineExceptionClass> which = class_named(name);
    if (!which) {
      PyErr_Format(PyExc_ValueError, "no engine exception class is named '%s'", name);
      return nullptr;
    }
    PyObject* exception_class = engine_exception_class(*which);
    // The tuple is spread into positional arguments: ("a", 3) calls the class with "a" and 3.
    // Pickle applies the state afterwards.
    return exception_class == nullptr ? nullptr : PyObject_CallObject(exception_class, args);
  });
}

}  // namespace

PyMethodDef restore_engine_error_definition = {"_restore_engine_error", restore_engine_error, METH_VARARGS,
                                               "_restore_engine_error(name, args)\n--\n\n"
                                               "Rebuild an engine exception from its class name and args: how pickle\n"
                                               "restores QuorvelEngineError and its subclasses."};

bool register_engine_error_pickling(PyObject* module) {
  // The module becomes the reducer's self, which is where it finds the restore function.
  const PyRef reducer = PyRef::steal(PyCFunction_NewEx(&reduce_engine_error_definition, module, nullptr));
  const PyRef copyreg = PyRef::steal(PyImport_ImportModule("copyreg"));
  if (!reducer || !copyreg) return false;
  // copyreg matches the exact type, so registering a base class would not cover its subclasses. A
  // failure midway leaves the earlier classes registered.
  for (const EngineExceptionClass which : kEngineExceptionClasses) {
    PyObject* exception_class = engine_exception_class(which);
    if (exception_class == nullptr) return false;
    const PyRef registered =
        PyRef::steal(PyObject_CallMethod(copyreg.get(), "pickle", "OO", exception_class, reducer.get()));
    if (!registered) return false;
  }
  return true;
}

}  // namespace quorvel::python
