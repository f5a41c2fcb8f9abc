// The module's exception classes: the four engine classes (created once per
// process, the first time they are needed, and kept for its life) and the
// panic exception raised when a C++ exception reaches a Python entry point.
// Every function here needs the interpreter lock.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvel::python {

enum class EngineExceptionClass : std::uint8_t {
  QuorvelEngineError,
  TrtUnsupportedHardware,
  EmbedPartialFailureError,
  EmbedAllFailedError,
};

// In the order the module registers them.
inline constexpr std::array kEngineExceptionClasses = {
    EngineExceptionClass::QuorvelEngineError,
    EngineExceptionClass::TrtUnsupportedHardware,
    EngineExceptionClass::EmbedPartialFailureError,
    EngineExceptionClass::EmbedAllFailedError,
};

// The module attribute name ("QuorvelEngineError").
std::string_view short_name(EngineExceptionClass which);

// The class (a borrowed, process-lifetime reference), created with its bases
// on first use. When CPython cannot create it, raises the panic
// "Failed to initialize new exception type." and returns nullptr.
PyObject* engine_exception_class(EngineExceptionClass which);

// Takes the classes from `module` (an imported _quorvel_engine_core) instead
// of creating them, so a second extension built from these sources in the
// same process raises the very classes users catch. Returns false with a
// Python error when an attribute is missing or not a class.
bool adopt_engine_exception_classes(PyObject* module);

// Raises the panic exception (a BaseException subclass) with `message`.
void raise_panic(std::string_view message);

}  // namespace quorvel::python
