// The shape shared by the PyEngine methods: refuse an inherited engine, bind
// the arguments, then run the body behind the entry-point barrier.
#pragma once

#include <Python.h>

#include "engine/py_engine.h"
#include "interpreter/entry_barrier.h"
#include "values/arguments.h"

namespace quorvel::python {

// `body(self)` returns a new reference or nullptr with an error; it runs
// behind the entry-point barrier once an engine created by another process
// (a forked child's inherited one) has been refused.
template <class Body>
PyObject* run_on_own_engine(PyObject* self, Body body) noexcept {
  return guarded([&]() -> PyObject* {
    if (refuse_inherited_engine(self)) return nullptr;
    return body(self);
  });
}

// `body(self, bound arguments)` returns a new reference or nullptr with an
// error, run as run_on_own_engine runs its body.
template <std::size_t N, class Body>
PyObject* run_engine_method(const Signature<N>& signature, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames, Body body) noexcept {
  return run_on_own_engine(self, [&](PyObject* engine) -> PyObject* {
    const auto bound = bind_arguments(signature, args, nargs, kwnames);
    if (!bound) return nullptr;
    return body(engine, *bound);
  });
}

inline PyMethodDef fast_call_method(const char* name, FastCallFunction function, const char* doc) {
  return PyMethodDef{name, as_py_cfunction(function), METH_FASTCALL | METH_KEYWORDS, doc};
}

}  // namespace quorvel::python
