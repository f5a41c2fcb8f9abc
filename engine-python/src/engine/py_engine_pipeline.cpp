// The PyEngine method pipeline: a named or ad hoc detect-then-classify
// pipeline over a list of image paths, each image read and decoded ahead of
// the one being detected and classified.
#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "engine/batch_loop.h"
#include "engine/engine_method.h"
#include "engine/py_engine.h"
#include "interpreter/gil.h"
#include "quorvel/core/catalog.h"
#include "quorvel/core/pipeline_compat.h"
#include "quorvel/gpu/requests/pipeline.h"
#include "results/result_classes.h"
#include "values/argument_conversion.h"

namespace quorvel::python {
namespace {

using Prepared = std::variant<pipeline::PipelineChoice, LazyPyErr>;

// Loads the model now and drops the handle: the batch finds it loaded.
std::optional<LazyPyErr> preload(Engine& engine, std::string_view id) {
  Result<ModelHandle> handle = engine.get_or_load_model(id);
  if (!handle) return to_pyerr(std::move(handle).error());
  return std::nullopt;
}

// The manifest is read and registered again on every call, so an edited
// pipeline.toml takes effect at once. It is then looked up under the id the
// caller gave: a manifest declaring another id is not found there.
Prepared prepare_named(Engine& engine, const std::string& pipeline_id) {
  if (Result<void> loaded = engine.load_pipeline_by_id(pipeline_id); !loaded) {
    return to_pyerr(std::move(loaded).error());
  }
  Result<PipelineManifest> manifest = engine.get_pipeline(pipeline_id);
  if (!manifest) return to_pyerr(std::move(manifest).error());
  const auto detector_step = std::ranges::find(manifest->steps, PipelineRole::Detector, &PipelineStep::role);
  if (detector_step == manifest->steps.end()) {
    return LazyPyErr(PyErrClass::ValueError, "named pipeline has no detector step");
  }
  for (const PipelineStep& step : manifest->steps) {
    if (std::optional<LazyPyErr> failed = preload(engine, step.model)) return std::move(*failed);
  }
  return pipeline::PipelineChoice{pipeline_id, detector_step->model, {}};
}

std::optional<ModelType> catalog_type(const std::vector<ModelInfo>& catalog, std::string_view id) {
  const auto entry = std::ranges::find(catalog, id, &ModelInfo::id);
  if (entry == catalog.end()) return std::nullopt;
  return entry->model_type;
}

// A pair the catalog does not know is left to the per-image checks.
Prepared prepare_adhoc(Engine& engine, const std::string& detector_id, const std::string& classifier_id) {
  const std::vector<ModelInfo> catalog = catalog::list_available_models(engine.inner()->model_dir());
  const std::optional<ModelType> detector_type = catalog_type(catalog, detector_id);
  const std::optional<ModelType> classifier_type = catalog_type(catalog, classifier_id);
  if (detector_type && classifier_type) {
    const Result<void> compatible = validate_pipeline_compat(detector_type, classifier_type);
    if (!compatible) return to_pyerr(compatible.error());
  }
  if (std::optional<LazyPyErr> failed = preload(engine, classifier_id)) return std::move(*failed);
  return pipeline::PipelineChoice{std::nullopt, detector_id, classifier_id};
}

constexpr Signature<7> kPipelineSignature{
    "pipeline", {"paths", "detector", "classifier", "threshold", "top_k", "progress_callback", "pipeline_id"}, 1};

PyObject* pipeline_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return run_engine_method(kPipelineSignature, self, args, nargs, kwnames, [](PyObject* py_engine, auto& bound) {
    const Extracted<std::vector<std::string>> paths = extract_path_list(bound[0], "paths");
    if (!paths) return static_cast<PyObject*>(nullptr);
    const auto detector = extract_optional(bound[1], "detector", extract_text);
    if (!detector) return static_cast<PyObject*>(nullptr);
    const auto classifier = extract_optional(bound[2], "classifier", extract_text);
    if (!classifier) return static_cast<PyObject*>(nullptr);
    const auto threshold = extract_optional(bound[3], "threshold", extract_f64);
    if (!threshold) return static_cast<PyObject*>(nullptr);
    const auto top_k = extract_optional(bound[4], "top_k", extract_u32);
    if (!top_k) return static_cast<PyObject*>(nullptr);
    PyObject* callback = bound[5] == Py_None ? nullptr : bound[5];
    const auto pipeline_id = extract_optional(bound[6], "pipeline_id", extract_text);
    if (!pipeline_id) return static_cast<PyObject*>(nullptr);

    const bool named = pipeline_id->has_value() && !detector->has_value() && !classifier->has_value();
    const bool adhoc = !pipeline_id->has_value() && detector->has_value() && classifier->has_value();
    if (!named && !adhoc) {
      return LazyPyErr(PyErrClass::ValueError, "specify either pipeline_id or both detector and classifier").raise();
    }

    Engine& engine = engine_of(py_engine);
    const DetectOverrides overrides{*threshold, std::nullopt};  // the detector stage is not capped
    BatchOutcome<PipelineRecord> outcome = [&]() -> BatchOutcome<PipelineRecord> {
      // Preparation reads manifests and loads models, which waits for the
      // engine's loading lock; never wait for it holding the interpreter lock.
      const GilRelease released;
      Prepared prepared =
          named ? prepare_named(engine, **pipeline_id) : prepare_adhoc(engine, **detector, **classifier);
      if (LazyPyErr* failed = std::get_if<LazyPyErr>(&prepared)) return std::move(*failed);
      const pipeline::PipelineChoice& plan = std::get<pipeline::PipelineChoice>(prepared);

      Result<ModelHandle> detector_handle = engine.get_or_load_model(plan.detector_id);
      if (!detector_handle) return to_pyerr(std::move(detector_handle).error());
      const ModelType detector_type = detector_handle->model_type();
      return run_batch<PipelineRecord>(
          *paths, callback,
          [&](std::span<const ImageInput> images, const auto& report) {
            pipeline::pipeline_each(engine, plan, images, overrides, *top_k, report);
          },
          [&](PipelineResult result) {
            return PipelineRecord{std::move(result), detector_type};
          });
    }();
    return finish_batch(std::move(outcome), convert_pipeline_result);
  });
}

}  // namespace

PyMethodDef pipeline_method_definition() {
  return fast_call_method("pipeline", pipeline_method,
                          "pipeline($self, paths, detector=None, classifier=None, threshold=None, top_k=None, "
                          "progress_callback=None, pipeline_id=None)\n--\n\n"
                          "Run a named or ad-hoc detect+classify pipeline on a list of image paths.");
}

}  // namespace quorvel::python
