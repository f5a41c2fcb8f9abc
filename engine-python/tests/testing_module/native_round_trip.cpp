// native_round_trip(result) and hidden_model_type(result): what the reporting
// functions get back from a result object.
#include <string>

#include "interpreter/entry_barrier.h"
#include "results/native_records.h"
#include "results/result_classes.h"
#include "testing_hooks.h"
#include "values/python_values.h"

namespace quorvel::python::testing {
namespace {

// A new result object made from the native record that `result` converts back to.
PyObject* native_round_trip(PyObject*, PyObject* result) noexcept {
  return guarded([&]() -> PyObject* {
    if (const DetectRecord* record = detect_record_of(result)) {
      return convert_detect_result(DetectRecord{"round trip", ModelType::Detector, record->result});
    }
    if (const ClassifyRecord* record = classify_record_of(result)) {
      return convert_classify_result(ClassifyRecord{"round trip", record->result});
    }
    if (const PipelineRecord* record = pipeline_record_of(result)) {
      return convert_pipeline_result(PipelineRecord{pypipeline_to_native(*record), ModelType::Detector});
    }
    PyErr_SetString(PyExc_TypeError, "expected DetectResult, ClassifyResult or PipelineResult");
    return nullptr;
  });
}

// The model kind a DetectResult or PipelineResult carries for visualisation.
PyObject* hidden_model_type(PyObject*, PyObject* result) noexcept {
  return guarded([&]() -> PyObject* {
    if (const DetectRecord* record = detect_record_of(result)) return to_python(snake_case_name(record->model_type));
    if (const PipelineRecord* record = pipeline_record_of(result)) {
      return to_python(snake_case_name(record->detector_type));
    }
    PyErr_SetString(PyExc_TypeError, "expected DetectResult or PipelineResult");
    return nullptr;
  });
}

PyMethodDef definitions[] = {
    {"native_round_trip", native_round_trip, METH_O, nullptr},
    {"hidden_model_type", hidden_model_type, METH_O, nullptr},
};

}  // namespace

std::span<PyMethodDef> native_round_trips() { return definitions; }

}  // namespace quorvel::python::testing
