// raise_native_error, panic, run_out_of_memory and convert_arguments.
#include <new>
#include <stdexcept>
#include <string>

#include "errors/error_mapping.h"
#include "interpreter/entry_barrier.h"
#include "quorvel/types/allocation.h"
#include "testing_hooks.h"
#include "values/argument_conversion.h"
#include "values/arguments.h"
#include "values/python_values.h"

namespace quorvel::python::testing {
namespace {

// Lets Python tests drive the binding layer's failure paths and its argument converters on demand.
// Each hook runs its body inside guarded, binds its arguments against a Signature, then extracts
// them one at a time, returning null as soon as one step fails. After that the hooks part: one
// maps a kind name to an engine error through native_error and raises it via to_pyerr, two throw
// C++ exceptions out of the guarded body, and one hands the converted values back as a tuple. The
// method table at the end is what error_hooks passes on.
std::optional<QuorvelEngineError> native_error(std::string_view kind, std::string detail) {
  using E = QuorvelEngineError;
  using R = TrtWarmupRejection;
  // cpu_build and trt_disabled take no detail, nor do model_unloaded and engine_already_created
  // below, so a detail given with those four kinds is ignored.
  if (kind == "hardware_unsupported_sm") return E::trt_warmup_rejected(R::hardware_unsupported_sm(detail));
  if (kind == "trt_runtime_missing") return E::trt_warmup_rejected(R::trt_runtime_missing(detail));
  if (kind == "cpu_build") return E::trt_warmup_rejected(R::cpu_build());
  if (kind == "trt_not_eligible") return E::trt_warmup_rejected(R::trt_not_eligible(detail));
  if (kind == "trt_disabled") return E::trt_warmup_rejected(R::trt_disabled());
  if (kind == "model_unloaded") return E::model_unloaded();
  if (kind == "invalid_manifest") return E::invalid_manifest(detail);
  if (kind == "engine_already_created") return E::engine_already_created();
  if (kind == "message") return E::message(detail);
  // No Python error is set here; the caller has to raise one for an unknown kind.
  return std::nullopt;
}

// The last number is how many leading arguments are required: kind must be given, detail may be
// left out.
constexpr Signature<2> kRaiseSignature{"raise_native_error", {"kind", "detail"}, 1};

// raise_native_error(kind, detail=""): raises the error through to_pyerr.
PyObject* raise_native_error(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guarded([&]() -> PyObject* {
    const auto bound = bind_arguments(kRaiseSignature, args, nargs, kwnames);
    if (!bound) return nullptr;
    const Extracted<std::string> kind = extract_text((*bound)[0], "kind");
    if (!kind) return nullptr;
    // Two layers come back: the outer one is empty when extraction failed, the inner one when no
    // detail was given. Only the first is an error.
    const auto detail = extract_optional((*bound)[1], "detail", extract_text);
    if (!detail) return nullptr;
    std::optional<QuorvelEngineError> error = native_error(*kind, detail->value_or(""));
    // PyErr_Format always returns null, so setting the error and returning failure is one
    // statement. A kind of "cpu" gives "unknown error kind cpu".
    if (!error) return PyErr_Format(PyExc_ValueError, "unknown error kind %s", kind->c_str());
    return to_pyerr(std::move(*error)).raise();
  });
}

constexpr Signature<1> kPanicSignature{"panic", {"message"}, 0};

// panic(message=None): throws std::runtime_error(message), or a non-standard exception for None.
PyObject* panic(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guarded([&]() -> PyObject* {
    const auto bound = bind_arguments(kPanicSignature, args, nargs, kwnames);
    if (!bound) return nullptr;
    const auto message = extract_optional((*bound)[0], "message", extract_text);
    if (!message) return nullptr;
    // An int does not derive from std::exception, so only a catch-all handler or one for int can
    // stop it. An empty message is still a message and takes the runtime_error path below.
    if (!*message) throw 42;
    throw std::runtime_error(**message);
  });
}

constexpr Signature<1> kOutOfMemorySignature{"run_out_of_memory", {"bytes"}, 0};

// run_out_of_memory(bytes=None): an allocation of `bytes` fails outside every
// net (std::bad_alloc without a size for None).
PyObject* run_out_of_memory(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guarded([&]() -> PyObject* {
    const auto bound = bind_arguments(kOutOfMemorySignature, args, nargs, kwnames);
    if (!bound) return nullptr;
    const auto bytes = extract_optional((*bound)[0], "bytes", extract_size);
    if (!bytes) return nullptr;
    // This tests for a missing value, not for zero: bytes=0 goes on to AllocationFailure(0).
    if (!*bytes) throw std::bad_alloc();
    // Nothing is really allocated; the exception is thrown directly, so even a huge size costs no
    // memory.
    throw AllocationFailure(**bytes);
  });
}

constexpr Signature<6> kConvertSignature{
    "convert_arguments", {"text", "paths", "threshold", "count", "flag", "size"}, 2};

// convert_arguments(text, paths, threshold=None, count=None, flag=False, size=0) -> the converted values.
PyObject* convert_arguments(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guarded([&]() -> PyObject* {
    const auto bound = bind_arguments(kConvertSignature, args, nargs, kwnames);
    if (!bound) return nullptr;
    const auto text = extract_text((*bound)[0], "text");
    if (!text) return nullptr;
    const auto paths = extract_text_list((*bound)[1], "paths");
    if (!paths) return nullptr;
    const auto threshold = extract_optional((*bound)[2], "threshold", extract_f32);
    if (!threshold) return nullptr;
    const auto count = extract_optional((*bound)[3], "count", extract_u32);
    if (!count) return nullptr;
    // flag and size default to a plain value instead of to "absent", so an omitted argument is
    // recognised by its null slot. An explicit None is not null and goes to the extractor.
    const auto flag = (*bound)[4] == nullptr ? Extracted<bool>(false) : extract_flag((*bound)[4], "flag");
    if (!flag) return nullptr;
    const auto size = (*bound)[5] == nullptr ? Extracted<std::size_t>(0) : extract_size((*bound)[5], "size");
    if (!size) return nullptr;
    // clang-format off
    const PyRef values[] = {
        PyRef::steal(to_python(*text)),   PyRef::steal(list_to_python(*paths, [](const std::string& p) {
          return to_python(p);
        })),
        PyRef::steal(to_python(*threshold)), PyRef::steal(to_python(*count)),
        PyRef::steal(to_python(*flag)),      PyRef::steal(to_python(*size)),
    };
    // clang-format on
    for (const PyRef& value : values) {
      // A null entry means its conversion failed. Leaving here releases the other values through
      // their PyRef.
      if (!value) return nullptr;
    }
    // PyTuple_Pack takes its own reference to each item, so the array may drop its references on
    // return. The 6 must match the number of items passed.
    return PyTuple_Pack(6, values[0].get(), values[1].get(), values[2].get(), values[3].get(), values[4].get(),
                        values[5].get());
  });
}

// The flags must match the four-parameter form of the functions, because as_py_cfunction hides the
// real signature from the compiler.
PyMethodDef definitions[] = {
    {"raise_native_error", as_py_cfunction(raise_native_error), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"panic", as_py_cfunction(panic), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"run_out_of_memory", as_py_cfunction(run_out_of_memory), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"convert_arguments", as_py_cfunction(convert_arguments), METH_FASTCALL | METH_KEYWORDS, nullptr},
};

}  // namespace

std::span<PyMethodDef> error_hooks() { return definitions; }

}  // namespace quorvel::python::testing
