// PipelineCropRegion, PipelineFailure, PipelineStageProvenance,
// PipelineProvenance, PipelineDetection and PipelineResult.
#include "results/record_object.h"
#include "results/record_pickling.h"
#include "results/result_classes.h"
#include "results/result_types.h"
#include "results/text_forms.h"

namespace quorvel::python {
namespace {

// A single named function from text to a Python string, used by the getters below for enumerations
// once `spelling` has turned them into text.
PyObject* spelling_to_python(std::string_view spelling) { return to_python(spelling); }

// --- PipelineCropRegion (no docstring, default text form) ---

using Crop = PipelineCropRegion;

// The box is handed out as its own Python object made by convert_bbox, and the source enumeration
// as its spelling, so Python code sees no enumeration numbers.
PyGetSetDef crop_attributes[] = {
    read_only("bbox", record_attribute<Crop, [](const Crop& c) { return convert_bbox(c.bbox); }>),
    read_only("width_px", record_attribute<Crop, [](const Crop& c) { return to_python(c.width_px); }>),
    read_only("height_px", record_attribute<Crop, [](const Crop& c) { return to_python(c.height_px); }>),
    read_only("coordinate_source",
              record_attribute<Crop, [](const Crop& c) { return spelling_to_python(spelling(c.coordinate_source)); }>),
    {},
};

// The array ends with a zero slot, which is how PyType_FromSpec finds its end.
PyType_Slot crop_slots[] = {
    {Py_tp_getset, crop_attributes},
    {Py_tp_methods, pickling_methods<Crop>},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record<Crop>)},
    {0, nullptr},
};

// The record type appears here in the object size and in the slots in the getters, pickling and
// deallocation. All of them have to stay the same type, since each reads or destroys the record at
// the place this size reserves.
PyType_Spec crop_spec = {"quorvel_engine._quorvel_engine_core.PipelineCropRegion", sizeof(RecordObject<Crop>), 0,
                         kResultClassFlags, crop_slots};

// --- PipelineFailure (no docstring, default text form) ---

using Failure = PipelineFailure;

// Stage and code are both enumerations in the record and are given to Python as text.
PyGetSetDef failure_attributes[] = {
    read_only("stage",
              record_attribute<Failure, [](const Failure& f) { return spelling_to_python(spelling(f.stage)); }>),
    read_only("code", record_attribute<Failure, [](const Failure& f) { return spelling_to_python(spelling(f.code)); }>),
    read_only("model_id", record_attribute<Failure, [](const Failure& f) { return to_python(f.model_id); }>),
    read_only("message", record_attribute<Failure, [](const Failure& f) { return to_python(f.message); }>),
    {},
};

// Pickling relies on the field list and the template instantiations for PipelineFailure in
// record_bytes.cpp; a member added to the struct is lost in a pickle until it is added there as
// well.
PyType_Slot failure_slots[] = {
    {Py_tp_getset, failure_attributes},
    {Py_tp_methods, pickling_methods<Failure>},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record<Failure>)},
    {0, nullptr},
};

PyType_Spec failure_spec = {"quorvel_engine._quorvel_engine_core.PipelineFailure", sizeof(RecordObject<Failure>), 0,
                            kResultClassFlags, failure_slots};

// --- PipelineStageProvenance (no docstring, default text form) ---

using Stage = PipelineStageProvenance;

// The three values are plain strings, so they need no converter beyond to_python.
PyGetSetDef stage_attributes[] = {
    read_only("model_id", record_attribute<Stage, [](const Stage& s) { return to_python(s.model_id); }>),
    read_only("model_version", record_attribute<Stage, [](const Stage& s) { return to_python(s.model_version); }>),
    read_only("model_hash", record_attribute<Stage, [](const Stage& s) { return to_python(s.model_hash); }>),
    {},
};

PyType_Slot stage_slots[] = {
    {Py_tp_getset, stage_attributes},
    {Py_tp_methods, pickling_methods<Stage>},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record<Stage>)},
    {0, nullptr},
};

PyType_Spec stage_spec = {"quorvel_engine._quorvel_engine_core.PipelineStageProvenance", sizeof(RecordObject<Stage>), 0,
                          kResultClassFlags, stage_slots};

// --- PipelineProvenance (no docstring, default text form) ---

using Provenance = PipelineProvenance;

// The detector stage is present in all provenance records, while the classifier is optional. Both
// use convert_pipeline_stage, so Python gets the same class for either stage.
PyGetSetDef provenance_attributes[] = {
    read_only("detector",
              record_attribute<Provenance, [](const Provenance& p) { return convert_pipeline_stage(p.detector); }>),
    read_only(
        "classifier",
        record_attribute<Provenance,
                         [](const Provenance& p) { return optional_to_python(p.classifier, convert_pipeline_stage); }>),
    {},
};

// Pickling works on the native record with its nested stages, not on the Python stage objects the
// getters produce.
PyType_Slot provenance_slots[] = {
    {Py_tp_getset, provenance_attributes},
    {Py_tp_methods, pickling_methods<Provenance>},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record<Provenance>)},
    {0, nullptr},
};

PyType_Spec provenance_spec = {"quorvel_engine._quorvel_engine_core.PipelineProvenance",
                               sizeof(RecordObject<Provenance>), 0, kResultClassFlags, provenance_slots};

// --- PipelineDetection ---

std::string pipeline_detection_text(const PipelineDetection& detection) {
  // Builds the text up to the classification, which may be absent. A detection labelled "cat"
  // without one starts with det='cat' and its confidence, then ends in cls=None).
  std::string text = "PipelineDetection(det='" + detection.detection.label + "' " +
                     fixed(detection.detection.confidence, 4) + ", cls=";
  // This return must come before the next line, which dereferences the optional.
  if (!detection.classification) return text + "None)";
  return text + "'" + detection.classification->label + "' " + fixed(detection.classification->confidence, 4) + ")";
}

// A detection is in all of these records; classification, crop and failure are separate optionals,
// so the presence of one says nothing here about the others.
PyGetSetDef pipeline_detection_attributes[] = {
    read_only(
        "detection",
        record_attribute<PipelineDetection, [](const PipelineDetection& d) { return convert_detection(d.detection); }>),
    read_only("classification", record_attribute<PipelineDetection,
                                                 [](const PipelineDetection& d) {
                                                   return optional_to_python(d.classification, convert_classification);
                                                 }>),
    read_only("crop", record_attribute<PipelineDetection,
                                       [](const PipelineDetection& d) {
                                         // The converter runs only on a crop that is present, so
                                         // it can take a plain reference and need not deal with
                                         // absence.
                                         return optional_to_python(d.crop, convert_pipeline_crop_region);
                                       }>),
    read_only("failure", record_attribute<PipelineDetection,
                                          [](const PipelineDetection& d) {
                                            return optional_to_python(d.failure, convert_pipeline_failure);
                                          }>),
    {},
};

// Unlike the four classes above, this one has a docstring and its own text form.
PyType_Slot pipeline_detection_slots[] = {
    {Py_tp_doc, const_cast<char*>("A detection with an optional classification (from pipeline).")},
    {Py_tp_getset, pipeline_detection_attributes},
    {Py_tp_repr, reinterpret_cast<void*>(record_repr<PipelineDetection, pipeline_detection_text>)},
    {Py_tp_methods, pickling_methods<PipelineDetection>},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record<PipelineDetection>)},
    {0, nullptr},
};

PyType_Spec pipeline_detection_spec = {"quorvel_engine._quorvel_engine_core.PipelineDetection",
                                       sizeof(RecordObject<PipelineDetection>), 0, kResultClassFlags,
                                       pipeline_detection_slots};

// --- PipelineResult ---

std::string pipeline_result_text(const PipelineRecord& record) {
  // Shows how many detections there are, not the detections themselves, so the text stays short
  // for a crowded image.
  return "PipelineResult(pipeline_id='" + record.result.pipeline_id +
         "', image_size=" + image_size_text(record.result.image_size) +
         ", detections=" + std::to_string(record.result.detections.size()) + ")";
}

// Feeds the length slot. Python also uses the length in truth tests when a class defines no other
// rule, so a result without detections counts as false.
std::size_t pipeline_detection_count(const PipelineRecord& record) { return record.result.detections.size(); }

// The record's detector_type has no getter here: it stays hidden from Python but is kept in the
// stored record and in its byte form.
PyGetSetDef pipeline_result_attributes[] = {
    read_only(
        "pipeline_id",
        record_attribute<PipelineRecord, [](const PipelineRecord& r) { return to_python(r.result.pipeline_id); }>),
    read_only("image_size",
              record_attribute<PipelineRecord, [](const PipelineRecord& r) { return to_python(r.result.image_size); }>),
    read_only("processing_time_ms",
              record_attribute<PipelineRecord,
                               [](const PipelineRecord& r) { return to_python(r.result.processing_time_ms); }>),
    read_only("detections", record_attribute<PipelineRecord,
                                             [](const PipelineRecord& r) {
                                               // The list is built from the record on reading, so
                                               // appending to it in Python does not change the
                                               // result or its length.
                                               return list_to_python(r.result.detections, convert_pipeline_detection);
                                             }>),
    read_only("stage_provenance", record_attribute<PipelineRecord,
                                                   [](const PipelineRecord& r) {
                                                     // Always converts, because stage_provenance is a
                                                     // plain member and not an optional.
                                                     return convert_pipeline_provenance(r.result.stage_provenance);
                                                   }>),
    {},
};

// The length slot sits beside the text form, and both count the same vector of detections.
PyType_Slot pipeline_result_slots[] = {
    {Py_tp_doc, const_cast<char*>("Full pipeline output for a single image.")},
    {Py_tp_getset, pipeline_result_attributes},
    {Py_tp_repr, reinterpret_cast<void*>(record_repr<PipelineRecord, pipeline_result_text>)},
    {Py_sq_length, reinterpret_cast<void*>(record_length<PipelineRecord, pipeline_detection_count>)},
    {Py_tp_methods, pickling_methods<PipelineRecord>},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record<PipelineRecord>)},
    {0, nullptr},
};

PyType_Spec pipeline_result_spec = {"quorvel_engine._quorvel_engine_core.PipelineResult",
                                    sizeof(RecordObject<PipelineRecord>), 0, kResultClassFlags, pipeline_result_slots};

}  // namespace

// The specs live in the unnamed namespace, so these accessors are how other source files reach
// them. They return references to the static objects, not copies.
PyType_Spec& pipeline_crop_region_class_spec() { return crop_spec; }
PyType_Spec& pipeline_failure_class_spec() { return failure_spec; }
PyType_Spec& pipeline_stage_provenance_class_spec() { return stage_spec; }
PyType_Spec& pipeline_provenance_class_spec() { return provenance_spec; }
PyType_Spec& pipeline_detection_class_spec() { return pipeline_detection_spec; }
PyType_Spec& pipeline_result_class_spec() { return pipeline_result_spec; }

// Also the converter behind PipelineDetection.crop, which calls it for a crop that is present.
PyObject* convert_pipeline_crop_region(const PipelineCropRegion& crop) {
  return new_record_object(result_type(ResultClass::PipelineCropRegion), crop);
}

PyObject* convert_pipeline_failure(const PipelineFailure& failure) {
  return new_record_object(result_type(ResultClass::PipelineFailure), failure);
}

// Shared by the detector and classifier getters of PipelineProvenance.
PyObject* convert_pipeline_stage(const PipelineStageProvenance& stage) {
  return new_record_object(result_type(ResultClass::PipelineStageProvenance), stage);
}

// The nested stages go in as native values and become Python objects later, when a getter asks for
// them.
PyObject* convert_pipeline_provenance(const PipelineProvenance& provenance) {
  return new_record_object(result_type(ResultClass::PipelineProvenance), provenance);
}

// Serves both for single detections and for the elements of PipelineResult.detections.
PyObject* convert_pipeline_detection(const PipelineDetection& detection) {
  // The argument is const and may belong to a stored result, so the pixel box is taken off a copy.
  PipelineDetection shown = detection;
  // The detection is moved out and the returned one assigned back, which avoids copying its label
  // a second time.
  shown.detection = without_pixel_box(std::move(shown.detection));
  return new_record_object(result_type(ResultClass::PipelineDetection), std::move(shown));
}

// Owns its argument, so the detections can be changed in place without a copy. Callers that still
// need the record must pass a copy.
PyObject* convert_pipeline_result(PipelineRecord record) {
  // The boxes are removed before the record is stored, not just when a detection is read, so
  // pickles and native code that use the stored record do not carry them either.
  for (PipelineDetection& detection : record.result.detections) {
    detection.detection = without_pixel_box(std::move(detection.detection));
  }
  return new_record_object(result_type(ResultClass::PipelineResult), std::move(record));
}

}  // namespace quorvel::python
