// Classification and ClassifyResult.
#include "results/record_object.h"
#include "results/record_pickling.h"
#include "results/result_classes.h"
#include "results/result_types.h"
#include "results/text_forms.h"

namespace quorvel::python {
namespace {

// --- Classification ---

std::string classification_text(const Classification& classification) {
  // The text leaves out label_id, so two predictions that differ only in that number print alike.
  return "Classification(label='" + classification.label + "', confidence=" + fixed(classification.confidence, 4) + ")";
}

// All three values are plain fields of the record, so to_python suffices and no nested result
// object is made.
PyGetSetDef classification_attributes[] = {
    read_only("label", record_attribute<Classification, [](const Classification& c) { return to_python(c.label); }>),
    read_only("label_id",
              record_attribute<Classification, [](const Classification& c) { return to_python(c.label_id); }>),
    read_only("confidence",
              record_attribute<Classification, [](const Classification& c) { return to_python(c.confidence); }>),
    {},
};

PyType_Slot classification_slots[] = {
    {Py_tp_doc, const_cast<char*>("A single classification prediction.")},
    {Py_tp_getset, classification_attributes},
    {Py_tp_repr, reinterpret_cast<void*>(record_repr<Classification, classification_text>)},
    {Py_tp_methods, pickling_methods<Classification>},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record<Classification>)},
    {0, nullptr},
};

// The size must be that of the RecordObject for this same record type: Python allocates this many
// bytes, and the record is stored within them.
PyType_Spec classification_spec = {"quorvel_engine._quorvel_engine_core.Classification",
                                   sizeof(RecordObject<Classification>), 0, kResultClassFlags, classification_slots};

// --- ClassifyResult ---

std::string classify_result_text(const ClassifyRecord& record) {
  // The predictions appear as a count; image_size goes through image_size_text, not through the
  // conversion that the attribute uses.
  return "ClassifyResult(model_id='" + record.model_id + "', image_size=" + image_size_text(record.result.image_size) +
         ", classifications=" + std::to_string(record.result.classifications.size()) + ")";
}

// Serves len(). With no separate truth slot, a result without classifications is also false in
// Python, so a test for None differs from a plain if.
std::size_t classification_count(const ClassifyRecord& record) { return record.result.classifications.size(); }

// Takes the first element and compares nothing, so it is the highest confidence only if the list
// arrives sorted that way. Stored confidences of 0.7, 0.2, 0.1 give the 0.7 entry.
PyObject* top1(const ClassifyRecord& record) {
  const std::vector<Classification>& classifications = record.result.classifications;
  // A getter must return a reference that its caller owns, so None is handed out through
  // Py_NewRef. The test also keeps front() from being called on an empty vector, which is
  // undefined.
  if (classifications.empty()) return Py_NewRef(Py_None);
  return convert_classification(classifications.front());
}

// The attribute top1 is computed from the stored list, not kept as a field, so it cannot disagree
// with classifications.
PyGetSetDef classify_result_attributes[] = {
    read_only("model_id",
              record_attribute<ClassifyRecord, [](const ClassifyRecord& r) { return to_python(r.model_id); }>),
    read_only("image_size",
              record_attribute<ClassifyRecord, [](const ClassifyRecord& r) { return to_python(r.result.image_size); }>),
    read_only("processing_time_ms",
              record_attribute<ClassifyRecord,
                               [](const ClassifyRecord& r) { return to_python(r.result.processing_time_ms); }>),
    read_only("classifications", record_attribute<ClassifyRecord,
                                                  [](const ClassifyRecord& r) {
                                                    // Uses the same element conversion as top1, so both
                                                    // give objects of the Classification type.
                                                    return list_to_python(r.result.classifications,
                                                                          convert_classification);
                                                  }>),
    read_only("top1", record_attribute<ClassifyRecord, top1>,
              "First classification (highest confidence) or None when empty."),
    {},
};

// Only the length slot of the sequence protocol is filled; single predictions are indexed through
// the classifications attribute.
PyType_Slot classify_result_slots[] = {
    {Py_tp_doc, const_cast<char*>("Full classification output for a single image.")},
    {Py_tp_getset, classify_result_attributes},
    {Py_tp_repr, reinterpret_cast<void*>(record_repr<ClassifyRecord, classify_result_text>)},
    {Py_sq_length, reinterpret_cast<void*>(record_length<ClassifyRecord, classification_count>)},
    {Py_tp_methods, pickling_methods<ClassifyRecord>},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record<ClassifyRecord>)},
    {0, nullptr},
};

PyType_Spec classify_result_spec = {"quorvel_engine._quorvel_engine_core.ClassifyResult",
                                    sizeof(RecordObject<ClassifyRecord>), 0, kResultClassFlags, classify_result_slots};

}  // namespace

// Give other files access to the two specs, which are private to this one.
PyType_Spec& classification_class_spec() { return classification_spec; }
PyType_Spec& classify_result_class_spec() { return classify_result_spec; }

// Called for elements of a stored result, by the list conversion and by top1, so it takes a const
// reference and leaves its source as it was.
PyObject* convert_classification(const Classification& classification) {
  return new_record_object(result_type(ResultClass::Classification), classification);
}

// The record is taken over and moved into the new object, which spares copying the labels and the
// list when the caller gives up its own.
PyObject* convert_classify_result(ClassifyRecord record) {
  return new_record_object(result_type(ResultClass::ClassifyResult), std::move(record));
}

}  // namespace quorvel::python
