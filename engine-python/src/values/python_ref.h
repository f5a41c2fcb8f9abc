// PyRef: an owning reference to a Python object, released with Py_DecRef.
// Callers hold the interpreter lock whenever a PyRef is created, reset or dropped.
#pragma once

#include <Python.h>

#include <utility>

namespace quorvel::python {

class PyRef {
 public:
  PyRef() = default;
  // Adopts a new reference (as returned by most CPython calls); may be null.
  static PyRef steal(PyObject* object) { return PyRef(object); }
  // Takes a new reference to a borrowed object.
  static PyRef borrow(PyObject* object) {
    Py_XINCREF(object);
    return PyRef(object);
  }

  PyRef(PyRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() { reset(nullptr); }

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference to the caller (for CPython calls that steal it).
  PyObject* release() { return std::exchange(object_, nullptr); }

 private:
  explicit PyRef(PyObject* object) : object_(object) {}
  void reset(PyObject* object) {
    PyObject* previous = std::exchange(object_, object);
    if (previous != nullptr) Py_DecRef(previous);
  }

  PyObject* object_ = nullptr;
};

}  // namespace quorvel::python
