// Result objects back to native records, for the functions that take results
// from Python (export, summary, visualisation). Needs the interpreter lock.
#pragma once

#include <Python.h>

#include "quorvel/types/pipeline_results.h"
#include "results/result_records.h"

namespace quorvel::python {

// The record behind a result object (its native result, without pixel boxes,
// plus the hidden model kind), or nullptr when `object` is not an instance of
// that class. Valid while `object` lives.
const DetectRecord* detect_record_of(PyObject* object);
const ClassifyRecord* classify_record_of(PyObject* object);
const PipelineRecord* pipeline_record_of(PyObject* object);
const AudioRecord* audio_record_of(PyObject* object);

// The native pipeline result of a PipelineResult: its detections keep their
// detection and classification, while crops and failures are not carried.
PipelineResult pypipeline_to_native(const PipelineRecord& record);

}  // namespace quorvel::python
