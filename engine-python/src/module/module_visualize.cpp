/*
 * Draws each item's annotations onto its source image and returns the encoded pictures as Python
 * bytes. visualize_function converts the arguments, then visualize hands a per-item callback to
 * render_visualization_batch, which owns the loop, the failure count and the final error. For one
 * item the callback picks the annotations, renders the picture, writes it if there is an output
 * folder, and wraps it in a bytes object. Picking and wrapping touch Python objects and need the
 * interpreter lock; rendering and writing give it up and work on native data alone.
 */
#include "module/module_visualize.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/batch_loop.h"
#include "errors/error_mapping.h"
#include "interpreter/entry_barrier.h"
#include "interpreter/gil.h"
#include "module/visualization_batch.h"
#include "module/visualization_items.h"
#include "module/visualization_paths.h"
#include "quorvel/core/image/decode_budget.h"
#include "quorvel/types/allocation.h"
#include "quorvel/types/logging.h"
#include "quorvel/viz/annotated_image.h"
#include "results/native_records.h"
#include "values/arguments.h"
#include "values/python_values.h"

namespace quorvel::python {
namespace {

// The trailing 1 is the number of required parameters: items must be given, the other two may be
// left out.
constexpr Signature<3> kVisualizeSignature{"visualize", {"items", "output_dir", "show_labels"}, 1};

// What one item draws: its annotations and the kind of model they came from.
struct Drawing {
  std::vector<viz::BboxAnnotation> annotations;
  ModelType model_type = ModelType::Detector;
};

// The drawing of a result object, or the error that ends the call at once.
std::variant<Drawing, LazyPyErr> drawing_of(PyObject* result) {
  // The record types are tried in turn, and a result that matches none of them reaches the general
  // refusal at the end. The refusals are only built here; the caller raises them.
  if (const DetectRecord* record = detect_record_of(result)) {
    return Drawing{viz::detections_to_annotations(record->result), record->model_type};
  }
  if (const ClassifyRecord* record = classify_record_of(result)) {
    // The record's own model type plays no part for a classification: it is drawn with the same
    // value that Drawing has by default.
    return Drawing{viz::classifications_to_annotations(record->result), ModelType::Detector};
  }
  if (const PipelineRecord* record = pipeline_record_of(result)) {
    return Drawing{viz::pipeline_to_annotations(pypipeline_to_native(*record)), record->detector_type};
  }
  // Audio results are refused either way; this test exists so that the message can name the
  // function that does take them.
  if (audio_record_of(result) != nullptr) {
    return LazyPyErr(PyErrClass::QuorvelEngineError,
                     "visualize() does not support AudioResult \u2014 use visualize_audio() for audio");
  }
  return LazyPyErr(PyErrClass::QuorvelEngineError,
                   "visualize() expects DetectResult, ClassifyResult, or PipelineResult");
}

// Decodes, draws and encodes one item without the interpreter lock; an
// allocation that fails fails the item. Its picture stays counted in the
// decode budget until it is drawn and encoded.
Result<viz::AnnotatedImage> annotate_without_lock(const std::string& path, const Drawing& drawing, bool show_labels) {
  viz::RenderOpts options;
  options.show_labels = show_labels;
  options.model_type = drawing.model_type;
  // Locals are destroyed in reverse order, so held_decodes ends before the lock is taken back, and
  // a thread waiting for the lock no longer counts its picture in the budget.
  const GilRelease released;
  const image::HeldDecodes held_decodes;
  return memory_net(path, [&] { return viz::annotate_image_file(path, drawing.annotations, options); });
}

// Writes one item's file without the interpreter lock; false (after its
// warning) when that failed.
bool write_annotated_file(const std::string& path, const OutputFolder& output_dir, const std::filesystem::path& prefix,
                          const viz::AnnotatedImage& annotated) {
  const GilRelease released;
  // The suffix follows the format of the encoded picture, not the extension of the input path:
  // Jpeg gives "_viz.jpg" and any other format "_viz.png".
  const char* suffix = annotated.format == image::ImageFormat::Jpeg ? "_viz.jpg" : "_viz.png";
  const std::filesystem::path relative = visualization_relative_path(path, prefix);
  // A folder that cannot be made is warned about but not counted by itself:
  // the item then counts as a failed save.
  const Result<OutputFolder> folder = placed_folder_or_warn(output_dir, relative);
  // A folder error is carried into `written`, so both kinds of failure leave through the same
  // warning and return below.
  const Result<void> written =
      folder ? folder->replace_file(placed_file_name(relative, suffix), annotated.bytes) : folder.error();
  if (written) return true;
  warn_item_failed("failed to save visualization for " + path + ": " + written.error().fields()[0]);
  return false;
}

PyObject* visualize(const std::vector<VisualizationItem>& items, const std::optional<std::string>& output_dir,
                    bool show_labels) {
  return render_visualization_batch(
      items, output_dir, "visualization",
      [&](const VisualizationItem& item, const std::filesystem::path& prefix,
          const OutputFolder* folder) -> std::optional<RenderedItem> {
        std::variant<Drawing, LazyPyErr> drawing = drawing_of(item.result.get());
        // A result of the wrong type ends the whole batch here, unlike an image that fails to
        // render. Files already written for earlier items stay where they are.
        if (const LazyPyErr* refused = std::get_if<LazyPyErr>(&drawing)) {
          refused->raise();
          return std::nullopt;
        }
        const Result<viz::AnnotatedImage> annotated =
            annotate_without_lock(item.path, std::get<Drawing>(drawing), show_labels);
        if (!annotated) {
          warn_item_failed("visualization failed for " + item.path + ": " + annotated.error().display());
          // The null object with the failed mark makes the batch count the item and append
          // nothing, so later items are still rendered.
          return RenderedItem{PyRef(), true};
        }
        // Without a folder the write is skipped and the item cannot fail here. A failed write
        // still goes on to build the bytes, but the item is counted.
        const bool failed = folder != nullptr && !write_annotated_file(item.path, *folder, prefix, *annotated);
        // The lock is held again at this point, because both helpers release it only within their
        // own scope. The bytes object gets its own copy of the buffer.
        PyRef bytes = PyRef::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(annotated->bytes.data()),
                                                             static_cast<Py_ssize_t>(annotated->bytes.size())));
        if (!bytes) return std::nullopt;
        return RenderedItem{std::move(bytes), failed};
      });
}

PyObject* visualize_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  // The function is noexcept, so an exception leaving it would terminate the process; the whole
  // body therefore runs inside guarded. Each early nullptr tells Python that an exception is set.
  return guarded([&]() -> PyObject* {
    const auto bound = bind_arguments(kVisualizeSignature, args, nargs, kwnames);
    if (!bound) return nullptr;
    const auto items = extract_visualization_items((*bound)[0], "items");
    if (!items) return nullptr;
    // Two levels of optional: an empty outer one means the conversion failed, an empty inner one
    // means no output directory was asked for.
    const auto output_dir = extract_optional((*bound)[1], "output_dir", extract_path);
    if (!output_dir) return nullptr;
    const auto show_labels = extract_flag_or((*bound)[2], "show_labels", false);
    if (!show_labels) return nullptr;
    return visualize(*items, *output_dir, *show_labels);
  });
}

}  // namespace

// Python reads the docstring's text before the "--" marker as the function's signature, so it has
// to agree with kVisualizeSignature and with the defaults used in visualize_function.
PyMethodDef visualize_definition = {
    "visualize", as_py_cfunction(visualize_function), METH_FASTCALL | METH_KEYWORDS,
    "visualize(items, output_dir=None, show_labels=False)\n--\n\n"
    "Render bounding box visualizations. No engine initialization required.\n\n"
    "Every entry is processed before anything is raised: per-item failures (image decoding, writing to\n"
    "disk, creating directories) are counted without stopping the batch, and afterwards one\n"
    "QuorvelEngineError summarising the count is raised and the partly rendered list discarded.\n\n"
    "With output_dir set, the files of entries that succeeded before the error stay on disk; callers who\n"
    "need all-or-nothing must either call without output_dir and write the returned bytes themselves, or\n"
    "clean the directory after an error."};

}  // namespace quorvel::python
