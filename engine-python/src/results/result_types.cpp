/*
 * Keeps one cell per result class, indexed by the enumerator's value, holding that class's type
 * object. A cell is filled either by create_result_class, which builds the class from its spec, or
 * by adopt_result_classes, which takes it from an already loaded module; result_type then hands it
 * out. One of these two must run before any result is converted, since result_type does not create
 * a class on demand.
 */
#include "results/result_types.h"

#include <cassert>
#include <string>

#include "results/result_classes.h"

namespace quorvel::python {
namespace {

PyType_Spec& class_spec(ResultClass which) {
  switch (which) {
    case ResultClass::BBox: return bbox_class_spec();
    case ResultClass::Detection: return detection_class_spec();
    case ResultClass::DetectResult: return detect_result_class_spec();
    case ResultClass::Classification: return classification_class_spec();
    case ResultClass::ClassifyResult: return classify_result_class_spec();
    case ResultClass::EmbedResult: return embed_result_class_spec();
    case ResultClass::PipelineCropRegion: return pipeline_crop_region_class_spec();
    case ResultClass::PipelineFailure: return pipeline_failure_class_spec();
    case ResultClass::PipelineStageProvenance: return pipeline_stage_provenance_class_spec();
    case ResultClass::PipelineProvenance: return pipeline_provenance_class_spec();
    case ResultClass::PipelineDetection: return pipeline_detection_class_spec();
    case ResultClass::PipelineResult: return pipeline_result_class_spec();
    case ResultClass::AudioClass: return audio_class_class_spec();
    case ResultClass::AudioSegment: return audio_segment_class_spec();
    case ResultClass::AudioResult: return audio_result_class_spec();
    case ResultClass::AudioEvent: return audio_event_class_spec();
    case ResultClass::AudioEventResult: return audio_event_result_class_spec();
    case ResultClass::ModelInfo: return model_info_class_spec();
  }
  // Reached only with a value that is none of the enumerators.
  return bbox_class_spec();
}

// Process-lifetime cells, guarded by the interpreter lock; never released.
std::array<PyTypeObject*, kResultClasses.size()> types{};

PyTypeObject*& cell(ResultClass which) { return types[static_cast<std::size_t>(which)]; }

}  // namespace

std::string_view short_name(ResultClass which) {
  // Keeps what follows the last dot: a.b.BBox gives BBox. Without a dot, rfind returns npos and
  // npos + 1 wraps to 0, so the whole name is kept.
  const std::string_view dotted = class_spec(which).name;
  return dotted.substr(dotted.rfind('.') + 1);
}

PyTypeObject* create_result_class(ResultClass which, PyObject* module) {
  PyTypeObject*& slot = cell(which);
  if (slot == nullptr) {
    // slot refers to the cell itself, so this fills it. A failed creation leaves nullptr there,
    // and a later call tries again.
    slot = reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &class_spec(which), nullptr));
  }
  return slot;
}

PyTypeObject* result_type(ResultClass which) {
  assert(cell(which) != nullptr && "result classes are created by the module body before any result is made");
  return cell(which);
}

bool adopt_result_classes(PyObject* module) {
  for (const ResultClass which : kResultClasses) {
    const std::string name(short_name(which));
    PyObject* adopted = PyObject_GetAttrString(module, name.c_str());
    if (adopted == nullptr) return false;
    if (!PyType_Check(adopted)) {
      Py_DecRef(adopted);
      PyErr_Format(PyExc_TypeError, "%s is not a class", name.c_str());
      return false;
    }
    // The cell takes over the new reference from PyObject_GetAttrString, so nothing is released on
    // this path.
    cell(which) = reinterpret_cast<PyTypeObject*>(adopted);  // kept for the life of the process
  }
  return true;
}

}  // namespace quorvel::python
