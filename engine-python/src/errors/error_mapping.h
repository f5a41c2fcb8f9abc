// to_pyerr: the one translation from a native error to the Python exception
// raised for it, and LazyPyErr, an exception described now and made later.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>

#include "quorvel/types/error.h"

namespace quorvel::python {

// The classes the module raises with a message of its own.
enum class PyErrClass : std::uint8_t {
  QuorvelEngineError,
  TrtUnsupportedHardware,
  EmbedPartialFailureError,
  EmbedAllFailedError,
  ValueError,
  RuntimeError,
};

// A class and a message; the exception object is made by CPython when raised.
// Building one needs no interpreter lock.
class LazyPyErr {
 public:
  LazyPyErr(PyErrClass exception_class, std::string message)
      : exception_class_(exception_class), message_(std::move(message)) {}

  PyErrClass exception_class() const { return exception_class_; }
  const std::string& message() const { return message_; }

  // Sets the current Python error (needs the lock). Always returns nullptr,
  // so entry points can `return error.raise();`.
  PyObject* raise() const;

 private:
  PyErrClass exception_class_;
  std::string message_;
};

// TensorRT warm-up rejections become TrtUnsupportedHardware (hardware, runtime
// missing, CPU build) or ValueError (not eligible, disabled) with the text
// "TensorRT warm-up rejected (<reason code>): <rejection message>"; every other
// kind becomes QuorvelEngineError with the error's own message.
LazyPyErr to_pyerr(QuorvelEngineError error);

}  // namespace quorvel::python
