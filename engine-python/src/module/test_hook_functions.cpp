/*
 * Gives Python tests direct access to two native paths: logging a warning event, and reporting
 * progress to a callback. Each function binds its arguments, converts them, makes the native call
 * and returns None, and neither needs an engine or a model. The two share no state and can be
 * called in any order.
 */
#include "module/test_hook_functions.h"

#include <string>

#include "engine/progress.h"
#include "interpreter/entry_barrier.h"
#include "quorvel/types/logging.h"
#include "values/argument_conversion.h"
#include "values/arguments.h"

namespace quorvel::python {
namespace {

constexpr Signature<1> kEmitTestWarnSignature{"_emit_test_warn", {"msg"}, 1};

PyObject* emit_test_warn(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guarded([&]() -> PyObject* {
    const auto bound = bind_arguments(kEmitTestWarnSignature, args, nargs, kwnames);
    if (!bound) return nullptr;
    Extracted<std::string> message = extract_text((*bound)[0], "msg");
    if (!message) return nullptr;
    // The message is passed on as it was given, with no prefix, so a test can compare the logged
    // text exactly.
    log_event(LogLevel::Warn, "quorvel_engine::python", std::move(*message));
    Py_RETURN_NONE;
  });
}

constexpr Signature<2> kInvokeTestProgressSignature{"_invoke_test_progress_callback", {"cb", "n"}, 2};

// Runs the callback through invoke_progress, which hands an exception back as a value instead of
// leaving it set.
PyObject* invoke_test_progress_callback(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames) noexcept {
  return guarded([&]() -> PyObject* {
    const auto bound = bind_arguments(kInvokeTestProgressSignature, args, nargs, kwnames);
    if (!bound) return nullptr;
    PyObject* callback = (*bound)[0];
    // With n equal to 0 the loop body never runs: the callback is not called and the result is
    // None.
    const Extracted<std::size_t> total = extract_size((*bound)[1], "n");
    if (!total) return nullptr;
    // Indexes start at 0 while the total stays fixed. For n = 2 the calls carry (0, 2,
    // "test_0.jpg") and then (1, 2, "test_1.jpg").
    for (std::size_t index = 0; index < *total; ++index) {
      const std::string file_name = "test_" + std::to_string(index) + ".jpg";
      if (std::optional<CapturedPyErr> raised = invoke_progress(callback, index, *total, file_name)) {
        // The first exception ends the loop, so later indexes are not reported, and restoring it
        // makes it the error that the caller sees.
        return std::move(*raised).restore();
      }
    }
    Py_RETURN_NONE;
  });
}

}  // namespace

PyMethodDef emit_test_warn_definition = {"_emit_test_warn", as_py_cfunction(emit_test_warn),
                                         METH_FASTCALL | METH_KEYWORDS,
                                         "_emit_test_warn(msg)\n--\n\n"
                                         "Emit one warning event on the target quorvel_engine::python.\n\n"
                                         "The package's tests use it to check that the log bridge routes the event to\n"
                                         "the Python logger \"quorvel_engine.python\", a child of \"quorvel_engine\"."};

PyMethodDef invoke_test_progress_callback_definition = {
    "_invoke_test_progress_callback", as_py_cfunction(invoke_test_progress_callback), METH_FASTCALL | METH_KEYWORDS,
    "_invoke_test_progress_callback(cb, n)\n--\n\n"
    "Call the progress-callback function n times with synthetic (index, total,\n"
    "filename) arguments, on the same path as the real inference loops but\n"
    "without any model. An exception raised by cb propagates as in a real batch."};

}  // namespace quorvel::python
