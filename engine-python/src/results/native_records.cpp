/*
 * Gives native code access to the records inside Python result objects, checking the class first
 * and pointing into the object, and copies only where a pipeline result must lose some fields.
 */
#include "results/native_records.h"

#include "results/record_object.h"
#include "results/result_types.h"

namespace quorvel::python {
namespace {

// `Stored` and `which` must name the same class's record: the compiler cannot check that they
// match.
template <class Stored>
const Stored* record_of(PyObject* object, ResultClass which) {
  // Instances of subclasses pass this check too.
  if (!PyObject_TypeCheck(object, result_type(which))) return nullptr;
  return &stored_record<Stored>(object);
}

}  // namespace

const DetectRecord* detect_record_of(PyObject* object) {
  return record_of<DetectRecord>(object, ResultClass::DetectResult);
}

const ClassifyRecord* classify_record_of(PyObject* object) {
  return record_of<ClassifyRecord>(object, ResultClass::ClassifyResult);
}

const PipelineRecord* pipeline_record_of(PyObject* object) {
  return record_of<PipelineRecord>(object, ResultClass::PipelineResult);
}

const AudioRecord* audio_record_of(PyObject* object) {
  return record_of<AudioRecord>(object, ResultClass::AudioResult);
}

PipelineResult pypipeline_to_native(const PipelineRecord& record) {
  // Clearing fields on a copy leaves the Python object's own crops and failures in place.
  PipelineResult native = record.result;
  for (PipelineDetection& detection : native.detections) {
    detection.crop.reset();
    detection.failure.reset();
  }
  return native;
}

}  // namespace quorvel::python
