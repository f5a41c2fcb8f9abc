#include "engine/embedding_buffer.h"

#include "results/record_object.h"

namespace quorvel::python {
namespace {

struct ExportedFloats {
  std::vector<float> values;
  Py_ssize_t shape;  // the one dimension, kept here because views point at it
  Py_ssize_t stride = sizeof(float);
};

int get_buffer(PyObject* self, Py_buffer* view, int flags) noexcept {
  ExportedFloats& exported = reinterpret_cast<RecordObject<ExportedFloats>*>(self)->stored;
  view->obj = Py_NewRef(self);
  view->buf = exported.values.data();
  view->len = exported.shape * static_cast<Py_ssize_t>(sizeof(float));
  view->itemsize = sizeof(float);
  view->readonly = 0;
  view->ndim = 1;
  view->format = (flags & PyBUF_FORMAT) == PyBUF_FORMAT ? const_cast<char*>("f") : nullptr;
  view->shape = (flags & PyBUF_ND) == PyBUF_ND ? &exported.shape : nullptr;
  view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? &exported.stride : nullptr;
  view->suboffsets = nullptr;
  view->internal = nullptr;
  return 0;
}

PyType_Slot exporter_slots[] = {
    {Py_bf_getbuffer, reinterpret_cast<void*>(get_buffer)},
    {Py_tp_dealloc, reinterpret_cast<void*>(dealloc_record<ExportedFloats>)},
    {0, nullptr},
};

PyType_Spec exporter_spec = {"quorvel_engine._quorvel_engine_core.EmbeddingBuffer",
                             sizeof(RecordObject<ExportedFloats>), 0, kResultClassFlags, exporter_slots};

// Created on first use and kept for the life of the process; guarded by the interpreter lock.
PyTypeObject* exporter_type = nullptr;

// numpy.frombuffer, set as the module loads and kept for the life of the process.
PyObject* numpy_frombuffer = nullptr;

}  // namespace

bool import_numpy_for_arrays() {
  if (numpy_frombuffer != nullptr) return true;
  const PyRef numpy = PyRef::steal(PyImport_ImportModule("numpy"));
  if (!numpy) return false;
  numpy_frombuffer = PyObject_GetAttrString(numpy.get(), "frombuffer");
  return numpy_frombuffer != nullptr;
}

PyObject* float32_array(std::vector<float> values) {
  if (exporter_type == nullptr) {
    exporter_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&exporter_spec));
    if (exporter_type == nullptr) return nullptr;
  }
  const auto shape = static_cast<Py_ssize_t>(values.size());
  const PyRef exporter = PyRef::steal(new_record_object(exporter_type, ExportedFloats{std::move(values), shape}));
  if (!exporter) return nullptr;
  return PyObject_CallFunction(numpy_frombuffer, "Os", exporter.get(), "float32");
}

}  // namespace quorvel::python
