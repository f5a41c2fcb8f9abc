// make_* functions: result objects from plain tuples, as the engine will make them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "interpreter/entry_barrier.h"
#include "results/result_classes.h"
#include "testing_hooks.h"
#include "values/python_ref.h"

namespace quorvel::python::testing {
namespace {

// Builds the binding's result objects from positional tuples, so tests can check them without
// running a model. Each make_ function parses its outer tuple into a native record, fills nested
// lists and optional parts through read_list and read_optional, and passes the finished record to
// a converter. The small read_ functions share one contract, true on success or false with a
// Python error set, which lets them nest and be chained with && and ||. Text that may be None goes
// through optional_text, where a null pointer becomes nullopt.
std::optional<std::string> optional_text(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string(text);
}

// Applies `read` to every item of a sequence; false with a Python error.
template <class T, class Read>
bool read_list(PyObject* sequence, std::vector<T>& out, Read read) {
  // A list or tuple comes back as itself with a new reference; another iterable is copied into a
  // list first. Anything else fails with the given message.
  const PyRef items = PyRef::steal(PySequence_Fast(sequence, "expected a sequence"));
  if (!items) return false;
  for (Py_ssize_t idx = 0; idx < PySequence_Size(items.get()); ++idx) {
    const PyRef item = PyRef::steal(PySequence_GetItem(items.get(), idx));
    // A fresh value for each item keeps optional parts of one item from leaking into the next. If
    // a later item fails, the earlier ones stay in out, and callers drop the whole record.
    T value{};
    if (!item || !read(item.get(), value)) return false;
    out.push_back(std::move(value));
  }
  return true;
}

// None leaves `out` empty.
template <class T, class Read>
bool read_optional(PyObject* value, std::optional<T>& out, Read read) {
  if (value == Py_None) return true;
  T present{};
  if (!read(value, present)) return false;
  // out is assigned only after a successful read, so a failed one leaves it as it was.
  out = std::move(present);
  return true;
}

// Finds the kind by comparing the name with snake_case_name of each value from 0 up to and
// including ImageEncoder. A kind numbered after ImageEncoder would not be found until the bound is
// moved. Unlike optional_text's nullopt, an empty result here means failure, with ValueError set.
std::optional<ModelType> parse_model_type(std::string_view name) {
  for (std::uint8_t kind = 0; kind <= static_cast<std::uint8_t>(ModelType::ImageEncoder); ++kind) {
    if (snake_case_name(static_cast<ModelType>(kind)) == name) return static_cast<ModelType>(kind);
  }
  // A string_view need not end in a null character, which %s relies on, hence the temporary
  // string.
  PyErr_Format(PyExc_ValueError, "unknown model type %s", std::string(name).c_str());
  return std::nullopt;
}

// PyArg_ParseTuple returns nonzero on success, so the comparison gives the bool that read_optional
// expects. Corners are stored as given, with no check that min is below max.
bool read_bbox(PyObject* tuple, BBox& box) {
  return PyArg_ParseTuple(tuple, "ffff", &box.x_min, &box.y_min, &box.x_max, &box.y_max) != 0;
}

// (label, label_id, confidence, (x_min, y_min, x_max, y_max)[, pixel box])
bool read_detection(PyObject* tuple, Detection& detection) {
  const char* label = nullptr;
  // Starting from None makes an omitted fourth item and an explicit None take the same path
  // through read_optional, leaving pixel_bbox empty.
  PyObject* pixel_box = Py_None;
  BBox& box = detection.bbox;
  // The nested (ffff) unpacks the box in place, so it must be a sequence of exactly four numbers.
  if (!PyArg_ParseTuple(tuple, "sIf(ffff)|O", &label, &detection.label_id, &detection.confidence, &box.x_min,
                        &box.y_min, &box.x_max, &box.y_max, &pixel_box)) {
    return false;
  }
  detection.label = label;
  return read_optional(pixel_box, detection.pixel_bbox, read_bbox);
}

// (label, label_id, confidence)
bool read_classification(PyObject* tuple, Classification& classification) {
  const char* label = nullptr;
  if (!PyArg_ParseTuple(tuple, "sIf", &label, &classification.label_id, &classification.confidence)) return false;
  classification.label = label;
  return true;
}

// ((x_min, y_min, x_max, y_max), width_px, height_px, coordinate source index)
bool read_crop(PyObject* tuple, PipelineCropRegion& crop) {
  unsigned int source = 0;
  BBox& box = crop.bbox;
  if (!PyArg_ParseTuple(tuple, "(ffff)III", &box.x_min, &box.y_min, &box.x_max, &box.y_max, &crop.width_px,
                        &crop.height_px, &source)) {
    return false;
  }
  crop.coordinate_source = static_cast<CropCoordinateSource>(source);
  return true;
}

// (stage index, code index, model id or None, message)
bool read_failure(PyObject* tuple, PipelineFailure& failure) {
  unsigned int stage = 0;
  unsigned int code = 0;
  const char* model_id = nullptr;
  const char* message = nullptr;
  // z accepts None and stores a null pointer, while s rejects it: the model id may be missing, the
  // message may not.
  if (!PyArg_ParseTuple(tuple, "IIzs", &stage, &code, &model_id, &message)) return false;
  failure.stage = static_cast<PipelineFailureStage>(stage);
  failure.code = static_cast<PipelineFailureCode>(code);
  failure.model_id = optional_text(model_id);
  failure.message = message;
  return true;
}

// (model id, version or None, hash or None)
bool read_stage(PyObject* tuple, PipelineStageProvenance& stage) {
  const char* model_id = nullptr;
  const char* version = nullptr;
  const char* hash = nullptr;
  if (!PyArg_ParseTuple(tuple, "szz", &model_id, &version, &hash)) return false;
  stage.model_id = model_id;
  stage.model_version = optional_text(version);
  stage.model_hash = optional_text(hash);
  return true;
}

// (detection, classification or None, crop or None, failure or None)
bool read_pipeline_detection(PyObject* tuple, PipelineDetection& detection) {
  // These are borrowed references, valid while the outer tuple lives, so nothing is released here.
  PyObject* parts[4] = {};
  if (!PyArg_ParseTuple(tuple, "OOOO", &parts[0], &parts[1], &parts[2], &parts[3])) return false;
  // Only the detection itself is required; the other three may each be None. && stops at the first
  // failure, so its Python error is the one reported.
  return read_detection(parts[0], detection.detection) &&
         read_optional(parts[1], detection.classification, read_classification) &&
         read_optional(parts[2], detection.crop, read_crop) && read_optional(parts[3], detection.failure, read_failure);
}

// (class index, label or None, probability)
bool read_audio_class(PyObject* tuple, AudioClass& audio_class) {
  const char* label = nullptr;
  if (!PyArg_ParseTuple(tuple, "Izf", &audio_class.class_idx, &label, &audio_class.probability)) return false;
  audio_class.label = optional_text(label);
  return true;
}

// (start, end, confidence, classes)
bool read_segment(PyObject* tuple, AudioSegment& segment) {
  PyObject* classes = nullptr;
  // The parse has to come first, because it is what sets classes; && guarantees that order and
  // skips read_list when the parse fails.
  return PyArg_ParseTuple(tuple, "fffO", &segment.start_time_s, &segment.end_time_s, &segment.confidence, &classes) &&
         read_list(classes, segment.classes, read_audio_class);
}

// (start, end, low, high, peak time, peak frequency, confidence, classes)
bool read_event(PyObject* tuple, AudioEvent& event) {
  PyObject* classes = nullptr;
  // Seven floats come before the class list, in the order start, end, low, high, peak time, peak
  // frequency, confidence.
  return PyArg_ParseTuple(tuple, "fffffffO", &event.start_time_s, &event.end_time_s, &event.low_freq_hz,
                          &event.high_freq_hz, &event.peak_time_s, &event.peak_freq_hz, &event.confidence, &classes) &&
         read_list(classes, event.classes, read_audio_class);
}

PyObject* make_bbox(PyObject*, PyObject* args) noexcept {
  return guarded([&]() -> PyObject* {
    BBox box;
    // With METH_VARARGS the call's arguments are already a tuple, so make_bbox(0.1, 0.2, 0.5, 0.6)
    // can be read by the same function as a nested box.
    if (!read_bbox(args, box)) return nullptr;
    return convert_bbox(box);
  });
}

// (model_id, width, height, processing_time_ms, detections, model_type)
PyObject* make_detect_result(PyObject*, PyObject* args) noexcept {
  return guarded([&]() -> PyObject* {
    DetectRecord record;
    const char* model_id = nullptr;
    // Parsing leaves this untouched when the sixth argument is omitted, so the literal serves as
    // the default.
    const char* model_type = "detector";
    PyObject* detections = nullptr;
    // || runs the parse before read_list, which needs the detections pointer it fills. Either
    // failure leaves through the same return, with the error already set.
    if (!PyArg_ParseTuple(args, "sIIfO|s", &model_id, &record.result.image_size.first, &record.result.image_size.second,
                          &record.result.processing_time_ms, &detections, &model_type) ||
        !read_list(detections, record.result.detections, read_detection)) {
      return nullptr;
    }
    const std::optional<ModelType> type = parse_model_type(model_type);
    if (!type) return nullptr;
    record.model_id = model_id;
    record.model_type = *type;
    return convert_detect_result(std::move(record));
  });
}

// (model_id, width, height, processing_time_ms, classifications)
PyObject* make_classify_result(PyObject*, PyObject* args) noexcept {
  return guarded([&]() -> PyObject* {
    ClassifyRecord record;
    const char* model_id = nullptr;
    PyObject* classifications = nullptr;
    // Width and height land in the two halves of image_size, in that order.
    if (!PyArg_ParseTuple(args, "sIIfO", &model_id, &record.result.image_size.first, &record.result.image_size.second,
                          &record.result.processing_time_ms, &classifications) ||
        !read_list(classifications, record.result.classifications, read_classification)) {
      return nullptr;
    }
    record.model_id = model_id;
    return convert_classify_result(std::move(record));
  });
}

// (vector, normalized, metric index, model_id, embedding_version, model_hash, width, height, processing_time_ms)
// -> (EmbedResult, address of the native vector's data)
PyObject* make_embed_result(PyObject*, PyObject* args) noexcept {
  return guarded([&]() -> PyObject* {
    EmbedResult result;
    PyObject* vector = nullptr;
    // The format code p stores a truth value in an int, not a bool, so it is parsed here and
    // compared with zero later.
    int normalized = 0;
    unsigned int metric = 0;
    const char* texts[3] = {};
    if (!PyArg_ParseTuple(args, "OpIsssIIf", &vector, &normalized, &metric, &texts[0], &texts[1], &texts[2],
                          &result.image_width, &result.image_height, &result.processing_time_ms) ||
        !read_list(vector, result.vector, [](PyObject* item, float& value) {
          // PyFloat_AsDouble returns -1.0 on failure, which is also a valid component, so only
          // PyErr_Occurred tells the two apart.
          value = static_cast<float>(PyFloat_AsDouble(item));
          return !PyErr_Occurred();
        })) {
      return nullptr;
    }
    // The dimension is derived, not passed in: a vector of three floats gives dim 3. It must be
    // read before result is moved away.
    result.dim = result.vector.size();
    result.normalized = normalized != 0;
    result.metric = static_cast<EmbeddingMetric>(metric);
    result.model_id = texts[0];
    result.embedding_version = texts[1];
    result.model_hash = texts[2];
    // Taken before the move, while result still owns the buffer. Moving a std::vector into a new
    // one keeps its buffer, so a test can compare this address with that of the converted object's
    // data to see whether the floats were copied.
    const auto address = reinterpret_cast<std::uintptr_t>(result.vector.data());
    const PyRef converted = PyRef::steal(py_embed_result(std::move(result)));
    if (!converted) return nullptr;
    // O adds a reference for the tuple, so converted can release its own. K expects an unsigned
    // long long, hence the cast.
    return Py_BuildValue("(OK)", converted.get(), static_cast<unsigned long long>(address));
  });
}

// (pipeline_id, width, height, processing_time_ms, detections, detector stage, classifier stage or None, detector type)
PyObject* make_pipeline_result(PyObject*, PyObject* args) noexcept {
  return guarded([&]() -> PyObject* {
    PipelineRecord record;
    // An alias into record, so filling result fills the record that is moved out at the end.
    PipelineResult& result = record.result;
    const char* pipeline_id = nullptr;
    PyObject* detections = nullptr;
    PyObject* detector = nullptr;
    PyObject* classifier = nullptr;
    const char* detector_type = "detector";
    // Provenance of the detector stage is mandatory, while the classifier may be None, which
    // leaves that stage empty. The order of the reads also decides which error is reported when
    // several arguments are bad.
    if (!PyArg_ParseTuple(args, "sIIfOOO|s", &pipeline_id, &result.image_size.first, &result.image_size.second,
                          &result.processing_time_ms, &detections, &detector, &classifier, &detector_type) ||
        !read_list(detections, result.detections, read_pipeline_detection) ||
        !read_stage(detector, result.stage_provenance.detector) ||
        !read_optional(classifier, result.stage_provenance.classifier, read_stage)) {
      return nullptr;
    }
    // Looked up only after all the lists were read, so a bad detection is reported before an
    // unknown detector type.
    const std::optional<ModelType> type = parse_model_type(detector_type);
    if (!type) return nullptr;
    result.pipeline_id = pipeline_id;
    record.detector_type = *type;
    return convert_pipeline_result(std::move(record));
  });
}

// (model_id, window_s, stride_s, duration_s, sample_rate, processing_time_ms, segments)
PyObject* make_audio_result(PyObject*, PyObject* args) noexcept {
  return guarded([&]() -> PyObject* {
    AudioRecord record;
    const char* model_id = nullptr;
    PyObject* segments = nullptr;
    // Window and stride are stored on the record itself, while duration, rate, time and segments
    // go into its result.
    if (!PyArg_ParseTuple(args, "sfffIfO", &model_id, &record.window_s, &record.stride_s, &record.result.duration_s,
                          &record.result.sample_rate, &record.result.processing_time_ms, &segments) ||
        !read_list(segments, record.result.segments, read_segment)) {
      return nullptr;
    }
    record.model_id = model_id;
    return convert_audio_result(std::move(record));
  });
}

// (model_id, duration_s, analyzed_duration_s, sample_rate, clip_duration_s, clip_stride_s, processing_time_ms, events)
PyObject* make_audio_event_result(PyObject*, PyObject* args) noexcept {
  return guarded([&]() -> PyObject* {
    AudioEventRecord record;
    AudioEventResult& result = record.result;
    const char* model_id = nullptr;
    PyObject* events = nullptr;
    // Here the clip length and stride belong to the result, unlike the window and stride in
    // make_audio_result; only model_id is set on the record.
    if (!PyArg_ParseTuple(args, "sffIfffO", &model_id, &result.duration_s, &result.analyzed_duration_s,
                          &result.sample_rate, &result.clip_duration_s, &result.clip_stride_s,
                          &result.processing_time_ms, &events) ||
        !read_list(events, result.events, read_event)) {
      return nullptr;
    }
    record.model_id = model_id;
    return convert_audio_event_result(std::move(record));
  });
}

// (id, model_type, default, version, description, onnx_sha256, onnx_size_bytes, embedding_version,
//  embedding_dim, normalized, metric index); None for each absent optional.
PyObject* make_model_info(PyObject*, PyObject* args) noexcept {
  return guarded([&]() -> PyObject* {
    ModelInfo info;
    const char* id = nullptr;
    const char* model_type = nullptr;
    int is_default = 0;
    const char* texts[4] = {};
    // Arguments that are not text stay as Python objects at first, because None has to be told
    // apart from a number before converting.
    PyObject* numbers[4] = {};
    // The literals join into one format of eleven codes that follows the argument order, not the
    // arrays: texts[3] is read between numbers[0] and numbers[1]. Nothing is optional in the call
    // itself, so absent values are passed as None.
    if (!PyArg_ParseTuple(args,
                          "ssp"
                          "zzz"
                          "O"
                          "z"
                          "OOO",
                          &id, &model_type, &is_default, &texts[0], &texts[1], &texts[2], &numbers[0], &texts[3],
                          &numbers[1], &numbers[2], &numbers[3])) {
      return nullptr;
    }
    const std::optional<ModelType> type = parse_model_type(model_type);
    if (!type) return nullptr;
    info.id = id;
    info.model_type = *type;
    info.is_default = is_default != 0;
    info.version = optional_text(texts[0]);
    info.description = optional_text(texts[1]);
    info.onnx_sha256 = optional_text(texts[2]);
    info.embedding_version = optional_text(texts[3]);
    const auto read_u64 = [](PyObject* value, std::uint64_t& out) {
      // The failure value is the largest unsigned 64-bit number, which could also be real input,
      // so the error indicator decides. A negative number or one too large sets OverflowError.
      out = PyLong_AsUnsignedLongLong(value);
      return !PyErr_Occurred();
    };
    const auto read_bool = [](PyObject* value, bool& out) {
      // Compares identity with True, so 1 reads as false. None does not get here, as read_optional
      // returns before calling it.
      out = value == Py_True;
      return true;
    };
    const auto read_metric = [](PyObject* value, EmbeddingMetric& out) {
      // On a failed conversion the cast value is meaningless, but returning false makes
      // read_optional discard it.
      out = static_cast<EmbeddingMetric>(PyLong_AsUnsignedLong(value));
      return !PyErr_Occurred();
    };
    // read_optional deduces its type from the target, so each reader's output parameter must match
    // the type inside the optional exactly.
    if (!read_optional(numbers[0], info.onnx_size_bytes, read_u64) ||
        !read_optional(numbers[1], info.embedding_dim, read_u64) ||
        !read_optional(numbers[2], info.normalized, read_bool) ||
        !read_optional(numbers[3], info.metric, read_metric)) {
      return nullptr;
    }
    return convert_model_info(info);
  });
}

// METH_VARARGS gives each function one tuple and no keywords, so arguments are matched by position
// alone.
PyMethodDef definitions[] = {
    {"make_bbox", make_bbox, METH_VARARGS, nullptr},
    {"make_detect_result", make_detect_result, METH_VARARGS, nullptr},
    {"make_classify_result", make_classify_result, METH_VARARGS, nullptr},
    {"make_embed_result", make_embed_result, METH_VARARGS, nullptr},
    {"make_pipeline_result", make_pipeline_result, METH_VARARGS, nullptr},
    {"make_audio_result", make_audio_result, METH_VARARGS, nullptr},
    {"make_audio_event_result", make_audio_event_result, METH_VARARGS, nullptr},
    {"make_model_info", make_model_info, METH_VARARGS, nullptr},
};

}  // namespace

// The span carries its length, so the table has no null end entry. It points into a static array,
// which matters because CPython keeps pointers to the definitions of the functions it creates.
std::span<PyMethodDef> record_builders() { return definitions; }

}  // namespace quorvel::python::testing
