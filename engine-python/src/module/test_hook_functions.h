// The module functions that the package's own tests use to drive the log
// bridge and the progress-callback path without a model.
#pragma once

#include <Python.h>

namespace quorvel::python {

// _emit_test_warn(msg): one warn event on target quorvel_engine::python.
extern PyMethodDef emit_test_warn_definition;

// _invoke_test_progress_callback(cb, n): cb(i, n, "test_{i}.jpg") for i < n.
extern PyMethodDef invoke_test_progress_callback_definition;

}  // namespace quorvel::python
