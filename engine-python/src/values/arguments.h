// Binding the arguments of a fast call with keywords to a function's
// parameters, all positional-or-keyword, the first `required` of them required.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <optional>
#include <span>

namespace quorvel::python {

// A function or method taking METH_FASTCALL | METH_KEYWORDS arguments.
using FastCallFunction = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// The form PyMethodDef stores such a function in.
inline PyCFunction as_py_cfunction(FastCallFunction function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

template <std::size_t N>
struct Signature {
  const char* function_name;  // as shown in messages: "to_pixels"
  std::array<const char*, N> parameters;
  std::size_t required;
};

// One borrowed object per parameter, in signature order; nullptr where not given.
template <std::size_t N>
using BoundArguments = std::array<PyObject*, N>;

// Fills `slots`; on too many positional arguments, an unknown keyword, a
// parameter given twice or a missing required one raises TypeError and returns false.
bool bind_arguments_into(const char* function_name, std::span<const char* const> parameters, std::size_t required,
                         PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, std::span<PyObject*> slots);

// nullopt with TypeError set when the call does not fit the signature.
template <std::size_t N>
std::optional<BoundArguments<N>> bind_arguments(const Signature<N>& signature, PyObject* const* args, Py_ssize_t nargs,
                                                PyObject* kwnames) {
  BoundArguments<N> slots{};
  if (!bind_arguments_into(signature.function_name, signature.parameters, signature.required, args, nargs, kwnames,
                           slots)) {
    return std::nullopt;
  }
  return slots;
}

}  // namespace quorvel::python
