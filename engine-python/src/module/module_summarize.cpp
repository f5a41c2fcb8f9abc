/*
 * Turns a Python sequence of detection results into one dict of totals, confidence figures and a
 * nested dict for each label. The argument is first converted whole into native results, the
 * statistics are computed from those, and only then are the Python dicts built, from the outer one
 * inwards. A failure at any stage returns nullptr, so the caller never gets a partial summary. The
 * interpreter lock is not released anywhere on this path.
 */
#include "module/module_summarize.h"

#include <vector>

#include "interpreter/entry_barrier.h"
#include "quorvel/stats/detection_summary.h"
#include "results/native_records.h"
#include "values/argument_conversion.h"
#include "values/arguments.h"
#include "values/python_dict.h"
#include "values/python_values.h"

namespace quorvel::python {
namespace {

// Accepts only objects that hold a DetectRecord; anything else is refused with an error naming the
// results parameter. The native result is copied out, so the summary does not depend on the Python
// object afterwards.
Extracted<DetectResult> extract_detect_result(PyObject* item) {
  const DetectRecord* record = detect_record_of(item);
  if (record == nullptr) return refuse_type<DetectResult>("DetectResult", item, "results");
  return record->result;
}

PyObject* category_dict(const stats::CategoryStats& category) {
  return ordered_dict({{"count", to_python(category.count)},
                       {"confidence_mean", to_python(category.confidence_mean)},
                       {"confidence_min", to_python(category.confidence_min)},
                       {"confidence_max", to_python(category.confidence_max)}});
}

// Labels in the summary's order (first seen).
PyObject* per_category_dict(const stats::DetectionSummary& summary) {
  PyRef categories = PyRef::steal(PyDict_New());
  if (!categories) return nullptr;
  // A dict keeps insertion order, so labels first seen as "fox", then "deer", come out in that
  // order. PyDict_SetItem takes its own references, and the PyRefs drop theirs at the end of each
  // turn; on an early return the half-filled dict is released too.
  for (const auto& [label, category] : summary.per_category) {
    const PyRef key = PyRef::steal(to_python(label));
    if (!key) return nullptr;
    const PyRef value = PyRef::steal(category_dict(category));
    if (!value || PyDict_SetItem(categories.get(), key.get(), value.get()) != 0) return nullptr;
  }
  // Passes ownership to the caller; returning get() would hand out a dict already freed.
  return categories.release();
}

PyObject* summary_dict(const stats::DetectionSummary& summary) {
  return ordered_dict({{"total_images", to_python(summary.total_images)},
                       {"images_with_detections", to_python(summary.images_with_detections)},
                       {"empty_images", to_python(summary.empty_images)},
                       {"total_detections", to_python(summary.total_detections)},
                       {"confidence_min", to_python(summary.confidence_min)},
                       {"confidence_max", to_python(summary.confidence_max)},
                       {"confidence_mean", to_python(summary.confidence_mean)},
                       {"per_category", per_category_dict(summary)}});
}

// The last number counts the required parameters, so results cannot be left out.
constexpr Signature<1> kSummarizeSignature{"summarize", {"results"}, 1};

PyObject* summarize_function(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guarded([&]() -> PyObject* {
    const auto bound = bind_arguments(kSummarizeSignature, args, nargs, kwnames);
    if (!bound) return nullptr;
    const auto results = extract_sequence<DetectResult>((*bound)[0], "results", "DetectResult", extract_detect_result);
    if (!results) return nullptr;
    return summary_dict(stats::summarize_detections(*results));
  });
}

}  // namespace

PyMethodDef summarize_definition = {
    "summarize", as_py_cfunction(summarize_function), METH_FASTCALL | METH_KEYWORDS,
    "summarize(results)\n--\n\nSummarize detection results. No engine initialization required."};

}  // namespace quorvel::python
