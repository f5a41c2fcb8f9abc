// EmbedResult: an image embedding whose vector is one NumPy array.
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "engine/embedding_buffer.h"
#include "results/record_object.h"
#include "results/record_pickling.h"
#include "results/result_classes.h"
#include "results/result_types.h"
#include "results/text_forms.h"

namespace quorvel::python {
namespace {

// What the Python object stores in place of a native EmbedResult: the vector has already become a
// NumPy array, while the other fields keep their native types. Since a PyRef has no byte form,
// pickling goes through native_result first.
struct EmbedRecord {
  PyRef vector;  // every read returns this same array
  // Kept apart from the array: len() and the text form report this number and do not measure the
  // vector.
  std::uint64_t dim = 0;
  bool normalized = false;
  EmbeddingMetric metric = EmbeddingMetric::Cosine;
  std::string model_id;
  std::string embedding_version;
  std::string model_hash;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
  float processing_time_ms = 0;
};

constexpr std::string_view kEmbedSchemaVersion = "1.0";

std::string embed_result_text(const EmbedRecord& record) {
  return "EmbedResult(model_id='" + record.model_id + "', dim=" + std::to_string(record.dim) +
         ", normalized=" + bool_text(record.normalized) + ", metric='" + std::string(spelling(record.metric)) + "')";
}

// Backs Python's len(). A length slot reports failure by returning -1 with an exception set, so
// both must happen together.
Py_ssize_t embed_length(PyObject* self) noexcept {
  const std::uint64_t dim = stored_record<EmbedRecord>(self).dim;
  // The unsigned range is wider than Py_ssize_t: on a 64-bit build 512 passes, while 2^63 would
  // turn negative in the cast below and look like an error without an exception.
  if (dim > static_cast<std::uint64_t>(std::numeric_limits<Py_ssize_t>::max())) {
    PyErr_SetString(PyExc_OverflowError, "embedding dimension does not fit a Python length");
    return -1;
  }
  return static_cast<Py_ssize_t>(dim);
}

using R = EmbedRecord;

// The native result of a record: its vector read from the array (whose values
// the caller may have changed), the rest copied. Nothing when the array does
// not export a float buffer, with a Python error.
std::optional<EmbedResult> native_result(const R& record) {
  Py_buffer view;
  // PyBUF_SIMPLE asks for one contiguous block of bytes. When the request fails there is no view
  // to release, so returning at once is correct.
  if (PyObject_GetBuffer(record.vector.get(), &view, PyBUF_SIMPLE) != 0) return std::nullopt;
  const auto* values = static_cast<const float*>(view.buf);
  // view.len counts bytes, not elements: 2048 bytes give 2048 / 4 = 512 floats. The copy has to be
  // made before the release, because the pointer may be used only while the view is held.
  std::vector<float> vector(values, values + view.len / static_cast<Py_ssize_t>(sizeof(float)));
  PyBuffer_Release(&view);
  // The values are matched to the members of EmbedResult by position, so a new or moved member
  // there has to be followed here.
  return EmbedResult{
      std::move(vector),        record.dim,        record.normalized,  record.metric,       record.model_id,
      record.embedding_version, record.model_hash, record.image_width, record.image_height, record.processing_time_ms};
}

// Pickles from the array's present values, so edits made in Python travel along. A null return
// passes on the error native_result left. The work runs inside guarded because an exception
// leaving a noexcept function ends the process.
PyObject* reduce_embed_result(PyObject* self, PyObject*) noexcept {
  return guarded([&]() -> PyObject* {
    const std::optional<EmbedResult> result = native_result(stored_record<R>(self));
    return result ? reduce_to_bytes(self, record_bytes(*result)) : nullptr;
  });
}

// The counterpart of reduce_embed_result: it decodes a native result and builds the object through
// py_embed_result, so the restored object gets an array of its own.
PyObject* restore_embed_result(PyObject*, PyObject* bytes) noexcept {
  return guarded([&]() -> PyObject* {
    std::optional<EmbedResult> result = record_from_pickle<EmbedResult>(bytes);
    return result ? py_embed_result(std::move(*result)) : nullptr;
  });
}

PyMethodDef methods[] = {
    reduce_method(reduce_embed_result),
    restore_method(restore_embed_result),
    {},
};

// Getters read from the stored record. The vector getter adds a reference, since the caller will
// drop the one it receives while the record keeps its own. The schema version comes from a
// constant and is the same for all instances. The empty last entry ends the table.
PyGetSetDef attributes[] = {
    read_only("vector", record_attribute<R, [](const R& r) { return Py_NewRef(r.vector.get()); }>),
    read_only("dim", record_attribute<R, [](const R& r) { return to_python(r.dim); }>),
    read_only("normalized", record_attribute<R, [](const R& r) { return to_python(r.normalized); }>),
    read_only("metric", record_attribute<R, [](const R& r) { return to_python(spelling(r.metric)); }>),
    read_only("model_id", record_attribute<R, [](const R& r) { return to_python(r.model_id); }>),
    read_only("embedding_version", record_attribute<R, [](const R& r) { return to_python(r.embedding_version); }>),
    read_only("model_hash", record_attribute<R, [](const R& r) { return to_python(r.model_hash); }>),
    read_only("embed_schema_version", record_attribute<R, [](const R&) { return to_python(kEmbedSchemaVersion); }>),
    read_only("image_width", record_attribute<R, [](const R& r) { return to_python(r.image_width); }>),
    read_only("image_height", record_attribute<R, [](const R& r) { return to_python(r.image_height); }>),
    read_only("processing_time_ms", record_attribute<R, [](const R& r) { return to_python(r.processing_time_ms); }>),
    {},
};

PyType_Slot slots[] = {
    {Py_tp_doc, const_cast<char*>("Full image-embedding output for a single image.")},
    {Py_tp_getset, attributes},
    {Py_tp_repr, reinterpret_cast<void*>(record_repr<R, embed_result_text>)},
    {Py_sq_length, reinterpret_cast<void*>(embed_length)},
    {Py_tp_methods, methods},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record<R>)},
    {0, nullptr},
};

PyType_Spec spec = {"quorvel_engine._quorvel_engine_core.EmbedResult", sizeof(RecordObject<R>), 0, kResultClassFlags,
                    slots};

}  // namespace

PyType_Spec& embed_result_class_spec() { return spec; }

// Takes the result by value so that its vector and strings can be moved into the new object.
PyObject* py_embed_result(EmbedResult result) {
  // The array is made first because it can fail; a null is returned before a record exists. Only
  // the vector has been moved from at this point, so the remaining fields of the result are still
  // good to use below.
  PyRef vector = PyRef::steal(float32_array(std::move(result.vector)));
  if (!vector) return nullptr;
  return new_record_object(
      result_type(ResultClass::EmbedResult),
      EmbedRecord{std::move(vector), result.dim, result.normalized, result.metric, std::move(result.model_id),
                  std::move(result.embedding_version), std::move(result.model_hash), result.image_width,
                  result.image_height, result.processing_time_ms});
}

}  // namespace quorvel::python
