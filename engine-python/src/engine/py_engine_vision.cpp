// The PyEngine batch methods detect and classify: each image is read and
// decoded ahead of the one being detected or classified.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/batch_loop.h"
#include "engine/engine_method.h"
#include "engine/progress.h"
#include "engine/py_engine.h"
#include "interpreter/gil.h"
#include "quorvel/gpu/requests/classify.h"
#include "quorvel/gpu/requests/detect.h"
#include "results/result_classes.h"
#include "values/argument_conversion.h"

namespace quorvel::python {
namespace {

// The closing 2 matches the two parameters without defaults, paths and model; the names' order
// gives the indexes into bound.
constexpr Signature<5> kDetectSignature{
    "detect", {"paths", "model", "threshold", "max_detections", "progress_callback"}, 2};

// Converts all arguments first, then loads the model and runs the batch without the lock, and
// finally builds the Python result with the lock held again.
PyObject* detect_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return run_engine_method(kDetectSignature, self, args, nargs, kwnames, [](PyObject* engine, auto& bound) {
    const Extracted<std::vector<std::string>> paths = extract_path_list(bound[0], "paths");
    if (!paths) return static_cast<PyObject*>(nullptr);
    const Extracted<std::string> model = extract_text(bound[1], "model");
    if (!model) return static_cast<PyObject*>(nullptr);
    // Two layers are in play. An empty outer value means the conversion failed and an error is
    // set; an empty inner value means the caller gave no threshold, which is passed on as such.
    // The check below looks only at the outer layer.
    const auto threshold = extract_optional(bound[2], "threshold", extract_f64);
    if (!threshold) return static_cast<PyObject*>(nullptr);
    const auto max_detections = extract_optional(bound[3], "max_detections", extract_u32);
    if (!max_detections) return static_cast<PyObject*>(nullptr);
    PyObject* callback = callback_argument(bound[4]);

    const DetectOverrides overrides{*threshold, *max_detections};
    BatchOutcome<DetectRecord> outcome = [&]() -> BatchOutcome<DetectRecord> {
      // The guard spans both the load and the whole batch. Any step inside that touches Python,
      // such as calling the progress callback, must take the lock back first.
      const GilRelease released;
      // Loading comes before the batch, so a model that cannot be loaded gives one error for the
      // whole call and no image is handed to run_batch.
      Result<ModelHandle> handle = engine_of(engine).get_or_load_model(*model);
      if (!handle) return to_pyerr(std::move(handle).error());
      // Read once from the handle and copied into each record, so that a record carries its model
      // type without needing the handle.
      const ModelType model_type = handle->model_type();
      // The first callable runs detection over the images and passes results on through report;
      // the second wraps one native result in a record. Both capture locals by reference, so
      // neither may be used after this lambda returns.
      return run_batch<DetectRecord>(
          *paths, callback,
          [&](std::span<const ImageInput> images, const auto& report) {
            detect::detect_each(*handle, images, overrides, report);
          },
          [&](DetectResult detected) {
            // The id is copied because each further record needs it too, while the result belongs
            // to one record and is moved.
            return DetectRecord{*model, model_type, std::move(detected)};
          });
    }();
    // Receives either the batch's outcome or the load error returned early above. It stands
    // outside the lambda because conversion to Python objects needs the lock.
    return finish_batch(std::move(outcome), convert_detect_result);
  });
}

constexpr Signature<4> kClassifySignature{"classify", {"paths", "model", "top_k", "progress_callback"}, 2};

// Follows the same order as detect_method: arguments, unlocked load and batch, then conversion.
PyObject* classify_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return run_engine_method(kClassifySignature, self, args, nargs, kwnames, [](PyObject* engine, auto& bound) {
    const Extracted<std::vector<std::string>> paths = extract_path_list(bound[0], "paths");
    if (!paths) return static_cast<PyObject*>(nullptr);
    const Extracted<std::string> model = extract_text(bound[1], "model");
    if (!model) return static_cast<PyObject*>(nullptr);
    const auto top_k = extract_optional(bound[2], "top_k", extract_u32);
    if (!top_k) return static_cast<PyObject*>(nullptr);
    PyObject* callback = callback_argument(bound[3]);

    BatchOutcome<ClassifyRecord> outcome = [&]() -> BatchOutcome<ClassifyRecord> {
      const GilRelease released;
      Result<ModelHandle> handle = engine_of(engine).get_or_load_model(*model);
      if (!handle) return to_pyerr(std::move(handle).error());
      return run_batch<ClassifyRecord>(
          *paths, callback,
          [&](std::span<const ImageInput> images, const auto& report) {
            // The dereference removes only the extraction layer, so an omitted top_k still arrives
            // as an empty optional.
            classify::classify_each(*handle, images, *top_k, report);
          },
          [&](ClassifyResult classified) {
            // Unlike a detection record, this one holds no model type, so none is read from the
            // handle.
            return ClassifyRecord{*model, std::move(classified)};
          });
    }();
    return finish_batch(std::move(outcome), convert_classify_result);
  });
}

}  // namespace

PyMethodDef detect_method_definition() {
  // This text signature repeats the names in kDetectSignature and must be kept in step with them.
  return fast_call_method("detect", detect_method,
                          "detect($self, paths, model, threshold=None, max_detections=None, progress_callback=None)\n"
                          "--\n\n"
                          "Run object detection on a list of image paths.\n\n"
                          "Models are auto-loaded on first use.");
}

PyMethodDef classify_method_definition() {
  return fast_call_method("classify", classify_method,
                          "classify($self, paths, model, top_k=None, progress_callback=None)\n--\n\n"
                          "Run image classification on a list of image paths.");
}

}  // namespace quorvel::python
