// The eighteen result classes: their definitions (one PyType_Spec each) and
// the conversions from native records to new instances. Every conversion
// needs the interpreter lock and returns a new reference, or nullptr with a
// Python error; it needs the classes created (see result_types.h).
#pragma once

#include <Python.h>

#include "quorvel/types/audio_results.h"
#include "quorvel/types/model_info.h"
#include "quorvel/types/pipeline_results.h"
#include "quorvel/types/vision_results.h"
#include "results/result_records.h"

namespace quorvel::python {

// Class definitions, in registration order.
PyType_Spec& bbox_class_spec();
PyType_Spec& detection_class_spec();
PyType_Spec& detect_result_class_spec();
PyType_Spec& classification_class_spec();
PyType_Spec& classify_result_class_spec();
PyType_Spec& embed_result_class_spec();
PyType_Spec& pipeline_crop_region_class_spec();
PyType_Spec& pipeline_failure_class_spec();
PyType_Spec& pipeline_stage_provenance_class_spec();
PyType_Spec& pipeline_provenance_class_spec();
PyType_Spec& pipeline_detection_class_spec();
PyType_Spec& pipeline_result_class_spec();
PyType_Spec& audio_class_class_spec();
PyType_Spec& audio_segment_class_spec();
PyType_Spec& audio_result_class_spec();
PyType_Spec& audio_event_class_spec();
PyType_Spec& audio_event_result_class_spec();
PyType_Spec& model_info_class_spec();

// Native to Python, field by field. A detection's pixel box is not carried.
PyObject* convert_bbox(const BBox& bbox);
PyObject* convert_detection(const Detection& detection);
PyObject* convert_detect_result(DetectRecord record);
PyObject* convert_classification(const Classification& classification);
PyObject* convert_classify_result(ClassifyRecord record);
// The vector becomes a 1-D float32 NumPy array over the native buffer, without a copy.
PyObject* py_embed_result(EmbedResult result);
PyObject* convert_pipeline_crop_region(const PipelineCropRegion& crop);
PyObject* convert_pipeline_failure(const PipelineFailure& failure);
PyObject* convert_pipeline_stage(const PipelineStageProvenance& stage);
PyObject* convert_pipeline_provenance(const PipelineProvenance& provenance);
PyObject* convert_pipeline_detection(const PipelineDetection& detection);
PyObject* convert_pipeline_result(PipelineRecord record);
PyObject* convert_audio_class(const AudioClass& audio_class);
PyObject* convert_audio_segment(const AudioSegment& segment);
PyObject* convert_audio_result(AudioRecord record);
PyObject* convert_audio_event(const AudioEvent& event);
PyObject* convert_audio_event_result(AudioEventRecord record);
PyObject* convert_model_info(const ModelInfo& info);

}  // namespace quorvel::python
