// Pickling of the engine's exception classes. Their __module__ is
// "_quorvel_engine_core", a name that cannot be imported, so pickle cannot
// find them by reference; copyreg gives each a reducer instead, and an
// instance pickles to `_restore_engine_error(class name, args)` plus its
// __dict__, which unpickles, in this process or another running the module,
// to an instance of the same class with the same args and attributes.
// Needs the interpreter lock.
#pragma once

#include <Python.h>

namespace quorvel::python {

// The module function `_restore_engine_error(name, args)`.
extern PyMethodDef restore_engine_error_definition;

// Registers the reducers with copyreg; `module` carries
// _restore_engine_error. False with a Python error.
bool register_engine_error_pickling(PyObject* module);

}  // namespace quorvel::python
