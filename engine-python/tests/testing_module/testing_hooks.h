// Functions of the test-only module _quorvel_engine_testing, by concern.
#pragma once

#include <Python.h>

#include <span>

namespace quorvel::python::testing {

// Native errors, panics and argument conversion.
std::span<PyMethodDef> error_hooks();
// Result objects built from Python arguments.
std::span<PyMethodDef> record_builders();
// Log events emitted from Python, from a C++ thread, or with an error pending.
std::span<PyMethodDef> log_hooks();
// Progress callbacks called with the interpreter lock released.
std::span<PyMethodDef> progress_hooks();
// Result objects converted back to native records.
std::span<PyMethodDef> native_round_trips();
// Threads held inside the engine, then left working there.
std::span<PyMethodDef> hold_hooks();
// Where the signal checks of batches run handlers.
std::span<PyMethodDef> signal_hooks();

}  // namespace quorvel::python::testing
