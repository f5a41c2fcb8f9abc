/*
 * Turns native failures into Python exceptions in two stages. to_pyerr picks a class and a message
 * without touching Python, so it can run while the interpreter lock is released. raise() later
 * looks up the real class object and sets the error, which needs the lock.
 */
#include "errors/error_mapping.h"

#include "errors/exception_classes.h"
#include "values/python_ref.h"
#include "values/python_values.h"

namespace quorvel::python {
namespace {

PyErrClass rejection_class(TrtWarmupRejection::Kind kind) {
  switch (kind) {
    case TrtWarmupRejection::Kind::HardwareUnsupportedSm:
    case TrtWarmupRejection::Kind::TrtRuntimeMissing:
    case TrtWarmupRejection::Kind::CpuBuild: return PyErrClass::TrtUnsupportedHardware;
    case TrtWarmupRejection::Kind::TrtNotEligible:
    case TrtWarmupRejection::Kind::TrtDisabled: return PyErrClass::ValueError;
  }
  // Reached only by a value outside the enumerators, since the switch handles each named kind.
  return PyErrClass::ValueError;
}

// Borrowed; nullptr with the panic raised when an engine class cannot be created.
PyObject* class_object(PyErrClass exception_class) {
  switch (exception_class) {
    case PyErrClass::QuorvelEngineError: return engine_exception_class(EngineExceptionClass::QuorvelEngineError);
    case PyErrClass::TrtUnsupportedHardware:
      return engine_exception_class(EngineExceptionClass::TrtUnsupportedHardware);
    case PyErrClass::EmbedPartialFailureError:
      return engine_exception_class(EngineExceptionClass::EmbedPartialFailureError);
    case PyErrClass::EmbedAllFailedError: return engine_exception_class(EngineExceptionClass::EmbedAllFailedError);
    case PyErrClass::ValueError: return PyExc_ValueError;
    case PyErrClass::RuntimeError: return PyExc_RuntimeError;
  }
  return PyExc_RuntimeError;
}

}  // namespace

PyObject* LazyPyErr::raise() const {
  PyObject* exception_class = class_object(exception_class_);
  // The lookup has already raised a panic in this case, so that error is left in place.
  if (exception_class == nullptr) return nullptr;
  // Whatever bytes a message holds, the exception must still be raised.
  const PyRef text = PyRef::steal(to_python_lossy(message_));
  if (!text) return nullptr;
  // CPython takes its own references to the class and the text, so the borrowed class needs no
  // release and PyRef can drop the text.
  PyErr_SetObject(exception_class, text.get());
  return nullptr;
}

LazyPyErr to_pyerr(QuorvelEngineError error) {
  // A warm-up rejection is checked first because it alone can map to a class other than
  // QuorvelEngineError.
  if (const std::optional<TrtWarmupRejection>& rejection = error.trt_rejection()) {
    std::string message = "TensorRT warm-up rejected (";
    message += rejection->reason_code();
    message += "): ";
    message += rejection->display();
    return LazyPyErr(rejection_class(rejection->kind()), std::move(message));
  }
  return LazyPyErr(PyErrClass::QuorvelEngineError, error.display());
}

}  // namespace quorvel::python
