// PyEngine: the Python class that owns the process's one engine. Its methods
// live in py_engine_*.cpp; each borrows the engine shared, so any number of
// Python threads may call one engine at once.
#pragma once

#include <Python.h>

#include <string_view>

#include "quorvel/gpu/engine/engine.h"
#include "values/argument_conversion.h"

namespace quorvel::python {

// The class, created with `module` as its defining module, or nullptr with a
// Python error. Needs the interpreter lock.
PyTypeObject* create_py_engine_class(PyObject* module);

// The engine of a PyEngine instance (`self` of its methods).
Engine& engine_of(PyObject* self);

// Text of the QuorvelEngineError a PyEngine raises in a process other than
// the one that created it (a forked child).
inline constexpr std::string_view kInheritedEngine =
    "this PyEngine was created by the process this one was forked from, and a forked process cannot use its "
    "parent's engine: create a new PyEngine in this process";

// True, with that QuorvelEngineError set, when `self` (a PyEngine) was created
// by another process. Needs the lock.
bool refuse_inherited_engine(PyObject* self);

// The engine of `value` when it is a PyEngine instance created by this
// process; else TypeError "expected PyEngine, not <type>" with the note naming
// the parameter, or the error of refuse_inherited_engine.
Extracted<Engine*> extract_engine(PyObject* value, std::string_view parameter);

// The method table entries, defined beside each method.
PyMethodDef load_model_method_definition();
PyMethodDef trt_warmup_method_definition();
PyMethodDef trt_state_method_definition();
PyMethodDef detect_method_definition();
PyMethodDef classify_method_definition();
PyMethodDef detect_audio_method_definition();
PyMethodDef detect_audio_events_method_definition();
PyMethodDef embed_method_definition();
PyMethodDef embed_aligned_method_definition();
PyMethodDef pipeline_method_definition();
PyMethodDef list_models_method_definition();
PyMethodDef model_info_method_definition();
PyMethodDef active_device_method_definition();
PyMethodDef engine_hash_file_method_definition();
PyMethodDef engine_day_night_method_definition();
PyMethodDef engine_verify_model_method_definition();

}  // namespace quorvel::python
