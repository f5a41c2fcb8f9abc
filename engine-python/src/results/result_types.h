// The result classes' type objects: created once per process (by the module
// body) and kept for its life. Needs the interpreter lock.
#pragma once

#include <Python.h>

#include <array>
#include <cstdint>
#include <string_view>

namespace quorvel::python {

enum class ResultClass : std::uint8_t {
  BBox,
  Detection,
  DetectResult,
  Classification,
  ClassifyResult,
  EmbedResult,
  PipelineCropRegion,
  PipelineFailure,
  PipelineStageProvenance,
  PipelineProvenance,
  PipelineDetection,
  PipelineResult,
  AudioClass,
  AudioSegment,
  AudioResult,
  AudioEvent,
  AudioEventResult,
  ModelInfo,
};

// In the order the module registers them.
inline constexpr std::array kResultClasses = {
    ResultClass::BBox,
    ResultClass::Detection,
    ResultClass::DetectResult,
    ResultClass::Classification,
    ResultClass::ClassifyResult,
    ResultClass::EmbedResult,
    ResultClass::PipelineCropRegion,
    ResultClass::PipelineFailure,
    ResultClass::PipelineStageProvenance,
    ResultClass::PipelineProvenance,
    ResultClass::PipelineDetection,
    ResultClass::PipelineResult,
    ResultClass::AudioClass,
    ResultClass::AudioSegment,
    ResultClass::AudioResult,
    ResultClass::AudioEvent,
    ResultClass::AudioEventResult,
    ResultClass::ModelInfo,
};

// The module attribute name ("BBox").
std::string_view short_name(ResultClass which);

// The class, created on first use with `module` as its defining module, or
// nullptr with a Python error.
PyTypeObject* create_result_class(ResultClass which, PyObject* module);

// The class created (or adopted) earlier. Precondition: it exists.
PyTypeObject* result_type(ResultClass which);

// Takes the classes from `module` (an imported _quorvel_engine_core) instead
// of creating them, so a second extension built from these sources in the
// same process makes instances of the very classes users see. Returns false
// with a Python error when an attribute is missing or not a class.
bool adopt_result_classes(PyObject* module);

}  // namespace quorvel::python
