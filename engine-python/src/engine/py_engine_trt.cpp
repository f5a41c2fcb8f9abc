// The PyEngine methods of TensorRT warm-up. Building an engine can take
// minutes, so the native calls run without the interpreter lock.
#include <string>

#include "engine/engine_method.h"
#include "engine/py_engine.h"
#include "engine/trt_views.h"
#include "errors/error_mapping.h"
#include "interpreter/gil.h"
#include "values/argument_conversion.h"
#include "values/python_dict.h"
#include "values/python_values.h"

namespace quorvel::python {
namespace {

// Answers a request that did not wait, so it tells only whether the engine was ready beforehand or
// a build was started, not how that build ends.
PyObject* warmup_request_dict(bool already_ready) {
  return ordered_dict({{"outcome", to_python(std::string_view(already_ready ? "already_ready" : "started"))}});
}

constexpr Signature<2> kTrtWarmupSignature{"trt_warmup", {"id", "wait"}, 1};

// The shape of the result depends on wait: True gives the state and detail dict, False gives a
// dict with the single key outcome.
PyObject* trt_warmup(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return run_engine_method(kTrtWarmupSignature, self, args, nargs, kwnames, [](PyObject* engine, auto& bound) {
    const Extracted<std::string> id = extract_text(bound[0], "id");
    if (!id) return static_cast<PyObject*>(nullptr);
    const Extracted<bool> wait = extract_flag_or(bound[1], "wait", true);
    if (!wait) return static_cast<PyObject*>(nullptr);
    if (*wait) {
      Result<TrtStateView> view = [&] {
        // The guard ends with this inner lambda, so the lock is held again before the error is
        // raised or the dict is built.
        const GilRelease released;
        return engine_of(engine).trt_warmup_blocking(*id);
      }();
      if (!view) return to_pyerr(std::move(view).error()).raise();
      // A warm-up that ended in a state other than ready is returned as data here, whereas
      // load_model raises for it.
      return trt_state_view_to_dict(*view);
    }
    Result<bool> already_ready = [&] {
      const GilRelease released;
      return engine_of(engine).trt_warmup(*id);
    }();
    // This tests whether the request was accepted, not the flag inside. An accepted request
    // holding false is a success and gives "started"; the flag itself is read on the next line.
    if (!already_ready) return to_pyerr(std::move(already_ready).error()).raise();
    return warmup_request_dict(*already_ready);
  });
}

constexpr Signature<1> kTrtStateSignature{"trt_state", {"id"}, 1};

PyObject* trt_state(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return run_engine_method(kTrtStateSignature, self, args, nargs, kwnames, [](PyObject* engine, auto& bound) {
    const Extracted<std::string> id = extract_text(bound[0], "id");
    // The state query has no error result to translate, and it runs with the lock held.
    return id ? trt_state_view_to_dict(engine_of(engine).trt_state(*id)) : nullptr;
  });
}

}  // namespace

PyMethodDef trt_warmup_method_definition() {
  return fast_call_method("trt_warmup", trt_warmup,
                          "trt_warmup($self, id, wait=True)\n--\n\n"
                          "Build or start building the TensorRT engine for a loaded model.");
}

PyMethodDef trt_state_method_definition() {
  return fast_call_method("trt_state", trt_state,
                          "trt_state($self, id)\n--\n\nReturn the current TensorRT warm-up state for a model.");
}

}  // namespace quorvel::python
