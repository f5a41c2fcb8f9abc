/*
 * Decodes bytes into str objects by explicit length, so a view needs no terminating null.
 */
#include "values/python_values.h"

namespace quorvel::python {

PyObject* to_python(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
}

PyObject* to_python_lossy(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

PyObject* path_to_python(std::string_view path) {
  // Follows Python's filesystem encoding and error handler, which need not be UTF-8.
  return PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
}

}  // namespace quorvel::python
