// The PyEngine methods that manage and describe models without running inference.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/engine_method.h"
#include "engine/py_engine.h"
#include "engine/trt_views.h"
#include "errors/error_mapping.h"
#include "interpreter/gil.h"
#include "module/module_functions.h"
#include "quorvel/core/catalog.h"
#include "results/result_classes.h"
#include "values/argument_conversion.h"
#include "values/python_values.h"

namespace quorvel::python {
namespace {

// The catalog of the engine's model directory. Scanning logs warnings, so it
// runs without the interpreter lock like every engine call that may wait.
std::vector<ModelInfo> catalog_of(const Engine& engine) {
  // The guard lives until the function returns, so the lock is held again when callers turn the
  // returned list into Python objects.
  const GilRelease released;
  return catalog::list_available_models(engine.inner()->model_dir());
}

// How the native part of load_model ended: loaded (and not warmed), the
// terminal view of the TensorRT warm-up it waited for, or refused.
using LoadOutcome = std::variant<std::monostate, TrtStateView, LazyPyErr>;

// The load (a single model or an audio frame ensemble) and, when asked, the
// warm-up, as one native call without the interpreter lock.
LoadOutcome load_then_warm(Engine& engine, const std::string& id, bool trt_warmup) {
  // The guard covers each return below, so nothing in this function may touch Python objects.
  // Refusals therefore travel as LazyPyErr values, and load_model raises them once the lock is
  // held again.
  const GilRelease released;
  auto loaded = engine.get_or_load_audio_model(id);
  if (!loaded) return to_pyerr(std::move(loaded).error());
  // The empty alternative means loaded with no warm-up wanted.
  if (!trt_warmup) return std::monostate();
  // The ensemble stays loaded: only the warm-up is refused.
  if (std::holds_alternative<audio_ensemble::AudioEnsembleHandle>(*loaded)) {
    return LazyPyErr(PyErrClass::ValueError, "TensorRT warm-up is not supported for audio frame ensembles");
  }
  // A view coming back only says that the wait ended, perhaps in a state other than ready.
  // load_model judges the state afterwards, because raising needs the lock.
  auto view = engine.trt_warmup_blocking(id);
  if (!view) return to_pyerr(std::move(view).error());
  return std::move(*view);
}

// The order of the names fixes the indexes used on bound: id is bound[0], trt_warmup is bound[1].
// The closing 1 matches the single parameter without a default in the text signature.
constexpr Signature<2> kLoadModelSignature{"load_model", {"id", "trt_warmup"}, 1};

// Arguments are converted while the lock is held, the slow work happens in load_then_warm, and the
// outcome is then turned into None or an exception.
PyObject* load_model(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return run_engine_method(kLoadModelSignature, self, args, nargs, kwnames, [](PyObject* engine, auto& bound) {
    const Extracted<std::string> id = extract_text(bound[0], "id");
    // The extractor reports a bad argument through Python's error state, so returning a null
    // pointer is enough. The cast matters because the lambda's return type is deduced: a bare
    // nullptr would have a different type from the other returns and would not compile.
    if (!id) return static_cast<PyObject*>(nullptr);
    const Extracted<bool> trt_warmup = extract_flag_or(bound[1], "trt_warmup", false);
    if (!trt_warmup) return static_cast<PyObject*>(nullptr);
    const LoadOutcome outcome = load_then_warm(engine_of(engine), *id, *trt_warmup);
    // The lock is back at this point, as raise() requires.
    if (const auto* refused = std::get_if<LazyPyErr>(&outcome)) return refused->raise();
    const auto* warmed = std::get_if<TrtStateView>(&outcome);
    // require_trt_ready has already set the exception when it returns false. Nothing here unloads
    // the model, even though the call fails.
    if (warmed != nullptr && !require_trt_ready(*warmed)) return static_cast<PyObject*>(nullptr);
    Py_RETURN_NONE;
  });
}

// The catalog is asked for on each call and not kept here. It comes back by value, so the
// conversion works on a list that belongs to this call.
PyObject* list_models(PyObject* self, PyObject*) noexcept {
  return run_on_own_engine(
      self, [](PyObject* engine) { return list_to_python(catalog_of(engine_of(engine)), convert_model_info); });
}

constexpr Signature<1> kModelInfoSignature{"model_info", {"model_id"}, 1};

// There is no lookup by key: the catalog is walked from the start, and the first entry with the
// requested id is converted.
PyObject* model_info(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return run_engine_method(kModelInfoSignature, self, args, nargs, kwnames, [](PyObject* engine, auto& bound) {
    const Extracted<std::string> model_id = extract_text(bound[0], "model_id");
    if (!model_id) return static_cast<PyObject*>(nullptr);
    // The loop keeps the returned list alive until it ends. The lock was released only inside
    // catalog_of, so the body may build Python objects.
    for (const ModelInfo& info : catalog_of(engine_of(engine))) {
      // The comparison is exact, including upper and lower case. If two entries shared an id, the
      // earlier one would win.
      if (info.id == *model_id) return convert_model_info(info);
    }
    // An unknown id is an engine error and not a None result: asking for "abc" raises "Model not
    // found: abc".
    return LazyPyErr(PyErrClass::QuorvelEngineError, "Model not found: " + *model_id).raise();
  });
}

PyObject* active_device(PyObject* self, PyObject*) noexcept {
  return run_on_own_engine(self, [](PyObject* engine) { return to_python(engine_of(engine).device().display()); });
}

constexpr Signature<1> kHashFileSignature{"hash_file", {"path"}, 1};

PyObject* hash_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  // The engine parameter is unnamed because hashing uses nothing from the engine; the path is the
  // only input.
  return run_engine_method(kHashFileSignature, self, args, nargs, kwnames, [](PyObject*, auto& bound) {
    const Extracted<std::string> path = extract_path(bound[0], "path");
    return path ? hash_file_object(*path) : nullptr;
  });
}

constexpr Signature<1> kDayNightSignature{"day_night", {"path"}, 1};

PyObject* day_night(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return run_engine_method(kDayNightSignature, self, args, nargs, kwnames, [](PyObject*, auto& bound) {
    const Extracted<std::string> path = extract_path(bound[0], "path");
    // A failed extraction yields nullptr with the error already set. The conditional has type
    // PyObject* on both branches, so no cast is needed here.
    return path ? day_night_object(*path) : nullptr;
  });
}

constexpr Signature<1> kVerifyModelSignature{"verify_model", {"model_id"}, 1};

PyObject* verify_model(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return run_engine_method(kVerifyModelSignature, self, args, nargs, kwnames, [](PyObject* engine, auto& bound) {
    const Extracted<std::string> model_id = extract_text(bound[0], "model_id");
    // The engine supplies only its model directory. The id is passed on without a catalog lookup,
    // unlike in model_info.
    return model_id ? verify_model_object(engine_of(engine).inner()->model_dir(), *model_id) : nullptr;
  });
}

}  // namespace

PyMethodDef load_model_method_definition() {
  // CPython takes the text before the "--" line as the signature that help() and inspect show. It
  // is separate from kLoadModelSignature, so names, order and defaults must be changed in both.
  return fast_call_method("load_model", load_model,
                          "load_model($self, id, trt_warmup=False)\n--\n\n"
                          "Load a model by ID, optionally blocking until its TensorRT engine is built.");
}

PyMethodDef list_models_method_definition() {
  // With METH_NOARGS CPython itself refuses arguments, so this method needs no Signature and
  // ignores its second parameter.
  return PyMethodDef{"list_models", list_models, METH_NOARGS,
                     "list_models($self)\n--\n\nList all available models in the model directory."};
}

PyMethodDef model_info_method_definition() {
  return fast_call_method("model_info", model_info,
                          "model_info($self, model_id)\n--\n\nGet info for a specific model by ID.");
}

PyMethodDef active_device_method_definition() {
  return PyMethodDef{"active_device", active_device, METH_NOARGS,
                     "active_device($self)\n--\n\nReturn the active compute device as a string."};
}

PyMethodDef engine_hash_file_method_definition() {
  return fast_call_method("hash_file", hash_file, "hash_file($self, path)\n--\n\nCompute SHA-256 hash of a file.");
}

PyMethodDef engine_day_night_method_definition() {
  return fast_call_method("day_night", day_night, "day_night($self, path)\n--\n\nClassify an image as day or night.");
}

PyMethodDef engine_verify_model_method_definition() {
  return fast_call_method("verify_model", verify_model,
                          "verify_model($self, model_id)\n--\n\n"
                          "Verify a model's integrity against manifest checksums.\n\n"
                          "This convenience wrapper uses the engine's configured model_dir. Callers\n"
                          "without an engine should use the package's top-level verify_model(), which\n"
                          "needs no engine.");
}

}  // namespace quorvel::python
