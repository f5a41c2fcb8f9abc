// Progress callbacks of the batch methods.
#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "errors/python_error.h"

namespace quorvel::python {

// The progress_callback argument as invoke_progress takes it: None means none.
inline PyObject* callback_argument(PyObject* value) { return value == Py_None ? nullptr : value; }

// Calls callback(index, total, path) with two ints and a new str (the file
// name's bytes as os.fsdecode gives them: the str the caller gave), taking the
// interpreter lock for the call only, so a batch that released the lock can
// call it. A null callback returns at once without touching the lock. Returns
// the exception the callback raised, if any; its return value is dropped.
// Nothing is called once the interpreter is exiting.
std::optional<CapturedPyErr> invoke_progress(PyObject* callback, std::size_t index, std::size_t total,
                                             std::string_view path);

}  // namespace quorvel::python
