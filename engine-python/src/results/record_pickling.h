// Pickling of the result classes: an instance reduces to
// `(cls._from_bytes, (bytes,))`, the bytes being its whole native record
// (record_bytes.h), so it unpickles, in this process or another running the
// same module, to an instance of the same class with the same fields. The
// classes are found by their __module__, quorvel_engine._quorvel_engine_core.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <utility>

#include "interpreter/entry_barrier.h"
#include "results/record_bytes.h"
#include "results/record_object.h"

namespace quorvel::python {

// `(type(self)._from_bytes, (bytes,))`, or nullptr with a Python error.
PyObject* reduce_to_bytes(PyObject* self, const std::string& bytes);

// The record in the argument of `_from_bytes`; none with TypeError (not
// bytes) or ValueError (not one whole record of this class).
template <class Record>
std::optional<Record> record_from_pickle(PyObject* bytes) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes, &data, &size) != 0) return std::nullopt;
  std::optional<Record> record = record_from_bytes<Record>({data, static_cast<std::size_t>(size)});
  if (!record) PyErr_SetString(PyExc_ValueError, "the bytes are not a pickled result of this class");
  return record;
}

template <class Stored>
PyObject* reduce_record(PyObject* self, PyObject*) noexcept {
  return guarded([&] { return reduce_to_bytes(self, record_bytes(stored_record<Stored>(self))); });
}

template <class Stored>
PyObject* restore_record(PyObject* type, PyObject* bytes) noexcept {
  return guarded([&]() -> PyObject* {
    std::optional<Stored> record = record_from_pickle<Stored>(bytes);
    if (!record) return nullptr;
    return new_record_object(reinterpret_cast<PyTypeObject*>(type), std::move(*record));
  });
}

// The two entries of a result class's method table: `__reduce__` and the
// class method `_from_bytes`.
constexpr PyMethodDef reduce_method(PyCFunction reduce) { return {"__reduce__", reduce, METH_NOARGS, nullptr}; }
constexpr PyMethodDef restore_method(PyCFunction restore) {
  return {"_from_bytes", restore, METH_O | METH_CLASS, nullptr};
}

// The method table of a result class whose instances hold `Stored` and that
// has no other methods.
template <class Stored>
inline PyMethodDef pickling_methods[] = {
    reduce_method(reduce_record<Stored>),
    restore_method(restore_record<Stored>),
    {},
};

}  // namespace quorvel::python
