// The shape shared by the result classes: a Python object that owns one C++
// record, read-only attributes computed from it, and slot functions behind the
// entry-point barrier.
#pragma once

#include <Python.h>

#include <new>
#include <string>
#include <utility>

#include "interpreter/entry_barrier.h"
#include "values/python_values.h"

namespace quorvel::python {

template <class Stored>
struct RecordObject {
  PyObject_HEAD
  Stored stored;
};

// Flags of every result class: final, immutable, and made only by the module.
inline constexpr unsigned long kResultClassFlags =
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION;

// Precondition: `self` is an instance of a class whose objects hold a `Stored`.
template <class Stored>
const Stored& stored_record(PyObject* self) {
  return reinterpret_cast<RecordObject<Stored>*>(self)->stored;
}

// A new instance of `type` owning `stored`, or nullptr with a Python error.
template <class Stored>
PyObject* new_record_object(PyTypeObject* type, Stored stored) {
  static_assert(std::is_nothrow_move_constructible_v<Stored>);
  const auto allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = allocate(type, 0);
  if (self == nullptr) return nullptr;
  ::new (static_cast<void*>(&reinterpret_cast<RecordObject<Stored>*>(self)->stored)) Stored(std::move(stored));
  return self;
}

template <class Stored>
void dealloc_record(PyObject* self) noexcept {
  PyTypeObject* type = Py_TYPE(self);
  reinterpret_cast<RecordObject<Stored>*>(self)->stored.~Stored();
  const auto free_memory = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_memory(self);
  Py_DecRef(reinterpret_cast<PyObject*>(type));  // instances of heap types own a reference to it
}

// Getter slot: `read(const Stored&)` returns a new reference.
template <class Stored, auto read>
PyObject* record_attribute(PyObject* self, void*) noexcept {
  return guarded([&] { return read(stored_record<Stored>(self)); });
}

// __repr__ slot: `render(const Stored&)` returns the text.
template <class Stored, auto render>
PyObject* record_repr(PyObject* self) noexcept {
  return guarded([&] { return to_python_lossy(render(stored_record<Stored>(self))); });
}

// __len__ slot: `count(const Stored&)` returns the number of items.
template <class Stored, auto count>
Py_ssize_t record_length(PyObject* self) noexcept {
  return guarded([&] { return static_cast<Py_ssize_t>(count(stored_record<Stored>(self))); }, Py_ssize_t{-1});
}

constexpr PyGetSetDef read_only(const char* name, getter get, const char* doc = nullptr) {
  return PyGetSetDef{name, get, nullptr, doc, nullptr};
}

}  // namespace quorvel::python
