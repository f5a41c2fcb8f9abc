// Exceptions that the program's Python code raises inside an engine call
// where they cannot be passed on at once: a signal handler that runs while
// the log bridge holds the interpreter lock for a record (Ctrl-C's
// KeyboardInterrupt, a SIGTERM handler's SystemExit). The call keeps the
// first one and raises it in place of its result; a batch stops at its next
// check for it.
#pragma once

#include <Python.h>

#include <optional>
#include <type_traits>

#include "errors/python_error.h"

namespace quorvel::python {

// Lent to the calling thread for one engine call (the entry barrier makes
// one), where the exceptions of that thread are kept. Scopes nest: a call
// made from Python code the engine runs keeps its own. Must end on the
// thread that made it.
class KeptExceptionScope {
 public:
  KeptExceptionScope();
  ~KeptExceptionScope();
  KeptExceptionScope(const KeptExceptionScope&) = delete;
  KeptExceptionScope& operator=(const KeptExceptionScope&) = delete;

  // With the lock: the call's `result`, or, when an exception was kept, that
  // exception raised in its place and `failure` (a result that is a new
  // reference is dropped).
  template <class Value>
  Value raise_instead(Value result, Value failure) {
    if (!kept_) return result;
    if constexpr (std::is_same_v<Value, PyObject*>) drop_result(result);
    raise_kept();
    return failure;
  }

 private:
  static void drop_result(PyObject* result);
  void raise_kept();

  friend bool keep_current_exception();
  friend std::optional<CapturedPyErr> take_kept_exception();

  std::optional<CapturedPyErr> kept_;
  KeptExceptionScope* outer_;
};

// With the lock and an error set: takes it into the calling thread's
// innermost scope and returns true, unless there is no scope or it keeps an
// exception already (then the error stays set and false is returned).
bool keep_current_exception();

// Without the lock too: the exception the calling thread's innermost scope
// keeps, taken out of it, if any.
std::optional<CapturedPyErr> take_kept_exception();

}  // namespace quorvel::python
