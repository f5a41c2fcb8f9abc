// The barrier around every C entry point of the module: a C++ exception that
// escapes the body becomes a Python exception instead of crossing into the
// interpreter (a failed allocation the QuorvelEngineError of memory run out,
// a broken invariant the panic exception), and an exception kept during the
// call (kept_exception.h) is raised in place of its result.
#pragma once

#include <Python.h>

#include <concepts>
#include <exception>
#include <type_traits>

#include "errors/exception_classes.h"
#include "interpreter/interpreter_exit.h"
#include "interpreter/kept_exception.h"

namespace quorvel::python {

// Raises the exception being handled: a failed allocation as the
// out-of-memory QuorvelEngineError, anything else as the panic exception.
// Call only from a handler.
void raise_current_exception() noexcept;

// Runs `body` and returns its value, or raises the exception kept meanwhile
// and returns `failure` (nullptr, -1, ...); on an escaped C++ exception
// raises it (raise_current_exception) and returns `failure`. Any guard that
// released the interpreter lock has restored it by the time the handler runs.
// The interpreter ending the thread inside Python code the body ran parks the
// thread here: that unwind may not be stopped, nor cross this frame.
template <class Body, class Value = std::invoke_result_t<Body&>>
Value guarded(Body&& body, Value failure) noexcept {
  try {
    KeptExceptionScope kept;
    return kept.raise_instead(body(), failure);
  } catch (abi::__forced_unwind&) {
    park_thread_forever();
  } catch (...) {
    raise_current_exception();
    return failure;
  }
}

template <class Body>
requires std::same_as<std::invoke_result_t<Body&>, PyObject*> PyObject* guarded(Body&& body) noexcept {
  return guarded(std::forward<Body>(body), static_cast<PyObject*>(nullptr));
}

}  // namespace quorvel::python
