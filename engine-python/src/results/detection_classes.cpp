// Detection and DetectResult.
#include "results/record_object.h"
#include "results/record_pickling.h"
#include "results/result_classes.h"
#include "results/result_types.h"
#include "results/text_forms.h"

namespace quorvel::python {
namespace {

// --- Detection ---

std::string detection_text(const Detection& detection) {
  // The box is written by bbox_text, the function that also gives BBox its repr, so a box looks
  // the same alone and inside a detection.
  return "Detection(label='" + detection.label + "', confidence=" + fixed(detection.confidence, 4) +
         ", bbox=" + bbox_text(detection.bbox) + ")";
}

// The box becomes a BBox object through convert_bbox, so Python code can call to_pixels on it; the
// other three are plain values.
PyGetSetDef detection_attributes[] = {
    read_only("label", record_attribute<Detection, [](const Detection& d) { return to_python(d.label); }>),
    read_only("label_id", record_attribute<Detection, [](const Detection& d) { return to_python(d.label_id); }>),
    read_only("confidence", record_attribute<Detection, [](const Detection& d) { return to_python(d.confidence); }>),
    read_only("bbox", record_attribute<Detection, [](const Detection& d) { return convert_bbox(d.bbox); }>),
    {},
};

PyType_Slot detection_slots[] = {
    {Py_tp_doc, const_cast<char*>("A single detection (bbox + label + confidence).")},
    {Py_tp_getset, detection_attributes},
    {Py_tp_repr, reinterpret_cast<void*>(record_repr<Detection, detection_text>)},
    {Py_tp_methods, pickling_methods<Detection>},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record<Detection>)},
    {0, nullptr},
};

PyType_Spec detection_spec = {"quorvel_engine._quorvel_engine_core.Detection", sizeof(RecordObject<Detection>), 0,
                              kResultClassFlags, detection_slots};

// --- DetectResult ---

std::string detect_result_text(const DetectRecord& record) {
  // Detections appear only as a count, which keeps the text short however many were found.
  return "DetectResult(model_id='" + record.model_id + "', image_size=" + image_size_text(record.result.image_size) +
         ", detections=" + std::to_string(record.result.detections.size()) + ")";
}

// Gives len(), and through it the truth value: an image with nothing detected yields a result that
// is false in Python.
std::size_t detection_count(const DetectRecord& record) { return record.result.detections.size(); }

// Reading detections passes each stored element through convert_detection, and so through
// without_pixel_box a second time after convert_detect_result.
PyGetSetDef detect_result_attributes[] = {
    read_only("model_id", record_attribute<DetectRecord, [](const DetectRecord& r) { return to_python(r.model_id); }>),
    read_only("image_size",
              record_attribute<DetectRecord, [](const DetectRecord& r) { return to_python(r.result.image_size); }>),
    read_only(
        "processing_time_ms",
        record_attribute<DetectRecord, [](const DetectRecord& r) { return to_python(r.result.processing_time_ms); }>),
    read_only(
        "detections",
        record_attribute<DetectRecord,
                         [](const DetectRecord& r) { return list_to_python(r.result.detections, convert_detection); }>),
    {},
};

// The pickling entries work on the whole DetectRecord, so what convert_detect_result stored, not
// what the attributes return, is the record they are given.
PyType_Slot detect_result_slots[] = {
    {Py_tp_doc, const_cast<char*>("Full detection output for a single image.")},
    {Py_tp_getset, detect_result_attributes},
    {Py_tp_repr, reinterpret_cast<void*>(record_repr<DetectRecord, detect_result_text>)},
    {Py_sq_length, reinterpret_cast<void*>(record_length<DetectRecord, detection_count>)},
    {Py_tp_methods, pickling_methods<DetectRecord>},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record<DetectRecord>)},
    {0, nullptr},
};

PyType_Spec detect_result_spec = {"quorvel_engine._quorvel_engine_core.DetectResult",
                                  sizeof(RecordObject<DetectRecord>), 0, kResultClassFlags, detect_result_slots};

}  // namespace

// The only way for other files to reach the two specs above.
PyType_Spec& detection_class_spec() { return detection_spec; }
PyType_Spec& detect_result_class_spec() { return detect_result_spec; }

// Stores what without_pixel_box returns, not the argument itself, so a Detection made here has the
// same form as one inside a converted result. The source is a const reference and stays unchanged.
PyObject* convert_detection(const Detection& detection) {
  return new_record_object(result_type(ResultClass::Detection), without_pixel_box(detection));
}

PyObject* convert_detect_result(DetectRecord record) {
  // Each element is moved through without_pixel_box and assigned back to its own place, so order
  // and count stay the same and no second list is built. This must come before the move below,
  // after which the record no longer belongs to this function. An empty list passes straight
  // through.
  for (Detection& detection : record.result.detections) detection = without_pixel_box(std::move(detection));
  return new_record_object(result_type(ResultClass::DetectResult), std::move(record));
}

}  // namespace quorvel::python
