// Plain values to Python objects: numbers, texts, optionals, pairs and lists.
// Each returns a new reference, or nullptr with a Python error set. Needs the lock.
#pragma once

#include <Python.h>

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "values/python_ref.h"

namespace quorvel::python {

// Engine texts are UTF-8; an invalid sequence raises UnicodeDecodeError.
PyObject* to_python(std::string_view text);
inline PyObject* to_python(const std::string& text) { return to_python(std::string_view(text)); }
inline PyObject* to_python(const char*) = delete;  // keeps literals from turning into bool

// A text shown to users no matter what bytes it holds: invalid UTF-8 becomes U+FFFD.
PyObject* to_python_lossy(std::string_view text);

// A file name's bytes as os.fsdecode gives them back: the str extract_path
// took them from, surrogate escapes included.
PyObject* path_to_python(std::string_view path);

inline PyObject* to_python(float value) { return PyFloat_FromDouble(static_cast<double>(value)); }
inline PyObject* to_python(double value) { return PyFloat_FromDouble(value); }
inline PyObject* to_python(bool value) { return PyBool_FromLong(value ? 1 : 0); }

template <std::unsigned_integral Int>
requires(!std::same_as<Int, bool>) PyObject* to_python(Int value) {
  return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value));
}

template <std::signed_integral Int>
PyObject* to_python(Int value) {
  return PyLong_FromLongLong(static_cast<long long>(value));
}

// None when absent; `convert` turns the value into a new reference.
template <class T, class Convert>
PyObject* optional_to_python(const std::optional<T>& value, Convert convert) {
  if (!value) return Py_NewRef(Py_None);
  return convert(*value);
}

template <class T>
PyObject* to_python(const std::optional<T>& value) {
  return optional_to_python(value, [](const T& present) { return to_python(present); });
}

// A tuple of two values, e.g. an image size (width, height).
template <class First, class Second>
PyObject* to_python(const std::pair<First, Second>& pair) {
  PyRef first = PyRef::steal(to_python(pair.first));
  if (!first) return nullptr;
  PyRef second = PyRef::steal(to_python(pair.second));
  if (!second) return nullptr;
  return PyTuple_Pack(2, first.get(), second.get());
}

// A new list of new objects made by `convert`, in order.
template <class T, class Convert>
PyObject* list_to_python(const std::vector<T>& items, Convert convert) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t idx = 0; idx < items.size(); ++idx) {
    PyObject* item = convert(items[idx]);
    if (item == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(idx), item);  // steals `item`
  }
  return list.release();
}

}  // namespace quorvel::python
