/*
 * Keeps one class object per engine exception in a table of cells and hands out borrowed
 * references to them. A cell is filled either by creating the class on first use or by adopting it
 * from an already imported module. The panic class has a cell of its own, is created on its first
 * raise and is not adopted.
 */
#include "errors/exception_classes.h"

#include <string>

namespace quorvel::python {
namespace {

struct ClassDefinition {
  const char* dotted_name;
  EngineExceptionClass base;  // ignored for the root class
};

ClassDefinition definition(EngineExceptionClass which) {
  switch (which) {
    case EngineExceptionClass::QuorvelEngineError:
      return {"_quorvel_engine_core.QuorvelEngineError", EngineExceptionClass::QuorvelEngineError};
    case EngineExceptionClass::TrtUnsupportedHardware:
      return {"_quorvel_engine_core.TrtUnsupportedHardware", EngineExceptionClass::QuorvelEngineError};
    case EngineExceptionClass::EmbedPartialFailureError:
      return {"_quorvel_engine_core.EmbedPartialFailureError", EngineExceptionClass::QuorvelEngineError};
    case EngineExceptionClass::EmbedAllFailedError:
      return {"_quorvel_engine_core.EmbedAllFailedError", EngineExceptionClass::QuorvelEngineError};
  }
  // Satisfies the compiler for values outside the enumerators; each real one returns above.
  return {"", EngineExceptionClass::QuorvelEngineError};
}

// Process-lifetime cells, guarded by the interpreter lock; never released.
std::array<PyObject*, kEngineExceptionClasses.size()> engine_classes{};
PyObject* panic_class = nullptr;

// The enumerator's value is the index, so the enumerators must stay numbered from zero without
// gaps and match the table's size.
PyObject*& cell(EngineExceptionClass which) { return engine_classes[static_cast<std::size_t>(which)]; }

}  // namespace

std::string_view short_name(EngineExceptionClass which) {
  // For "_quorvel_engine_core.QuorvelEngineError" the part after the last dot is
  // "QuorvelEngineError". The view points into a string literal, so it stays valid after the call.
  const std::string_view dotted = definition(which).dotted_name;
  return dotted.substr(dotted.rfind('.') + 1);
}

PyObject* engine_exception_class(EngineExceptionClass which) {
  PyObject*& slot = cell(which);
  if (slot != nullptr) return slot;
  PyObject* base = PyExc_Exception;
  if (which != EngineExceptionClass::QuorvelEngineError) {
    // Creating a derived class first creates the root, and the recursion ends there because the
    // root skips this branch.
    base = engine_exception_class(definition(which).base);
    if (base == nullptr) return nullptr;
  }
  slot = PyErr_NewException(definition(which).dotted_name, base, nullptr);
  if (slot == nullptr) {
    // CPython's error is cleared so that the panic replaces it. The cell stays null, so a later
    // call tries again.
    PyErr_Clear();
    raise_panic("Failed to initialize new exception type.");
  }
  return slot;
}

// Call this before any engine class is used: a cell already filled is overwritten, and exceptions
// raised with the earlier class would not match the adopted one. On failure, cells adopted earlier
// in the loop keep their new classes.
bool adopt_engine_exception_classes(PyObject* module) {
  for (const EngineExceptionClass which : kEngineExceptionClasses) {
    const std::string name(short_name(which));
    PyObject* adopted = PyObject_GetAttrString(module, name.c_str());
    if (adopted == nullptr) return false;
    if (!PyType_Check(adopted) || !PyObject_IsSubclass(adopted, PyExc_Exception)) {
      // The attribute lookup returned a new reference, which must be dropped when the object is
      // refused.
      Py_DecRef(adopted);
      PyErr_Format(PyExc_TypeError, "%s is not an exception class", name.c_str());
      return false;
    }
    cell(which) = adopted;  // kept for the life of the process, like a created class
  }
  return true;
}

void raise_panic(std::string_view message) {
  if (panic_class == nullptr) {
    panic_class =
        PyErr_NewExceptionWithDoc("_quorvel_engine_core.PanicException",
                                  "A C++ failure that the engine did not expect reached Python. It derives from "
                                  "BaseException so that handlers for Exception do not swallow it.",
                                  PyExc_BaseException, nullptr);
    if (panic_class == nullptr) return;  // CPython's own error stays set
  }
  // Malformed UTF-8 is replaced instead of failing, so a damaged message can still be raised.
  PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
  if (text == nullptr) return;
  PyErr_SetObject(panic_class, text);
  Py_DecRef(text);
}

}  // namespace quorvel::python
