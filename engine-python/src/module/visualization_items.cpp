/*
 * Converts a Python sequence of pairs into native items, checking the shape of each pair and its
 * path but leaving the result object unchecked. The first bad entry ends the conversion with a
 * Python error set, and the items gathered so far are dropped.
 */
#include "module/visualization_items.h"

#include "errors/python_error.h"

namespace quorvel::python {
namespace {

// With a null exception_class the error Python has already set is kept, and only the note naming
// the parameter is added.
Extracted<std::vector<VisualizationItem>> fail(PyObject* exception_class, const char* message,
                                               std::string_view parameter) {
  if (exception_class != nullptr) PyErr_SetString(exception_class, message);
  add_note_to_current_error("while processing '" + std::string(parameter) + "'");
  return std::nullopt;
}

}  // namespace

Extracted<std::vector<VisualizationItem>> extract_visualization_items(PyObject* value, std::string_view parameter) {
  // A str is itself a sequence and would pass the next check; an empty one would even be taken as
  // an empty list.
  if (PyUnicode_Check(value)) {
    return fail(PyExc_TypeError, "a str cannot be taken as a list; pass a list of (str, result) tuples", parameter);
  }
  if (!PySequence_Check(value)) return fail(PyExc_TypeError, "expected a sequence of (str, result) tuples", parameter);
  const Py_ssize_t length = PySequence_Size(value);
  if (length < 0) return fail(nullptr, nullptr, parameter);
  std::vector<VisualizationItem> items;
  items.reserve(static_cast<std::size_t>(length));
  for (Py_ssize_t idx = 0; idx < length; ++idx) {
    const PyRef item = PyRef::steal(PySequence_GetItem(value, idx));
    if (!item) return fail(nullptr, nullptr, parameter);
    if (!PyTuple_Check(item.get()) || PyTuple_Size(item.get()) != 2) {
      return fail(PyExc_TypeError, "expected a tuple of (str, result)", parameter);
    }
    Extracted<std::string> path = extract_path(PyTuple_GetItem(item.get(), 0), parameter);
    // extract_path was given the parameter name and has set its own error, so fail is not used
    // here.
    if (!path) return std::nullopt;
    // PyTuple_GetItem only lends its reference. The item takes one of its own, because the tuple
    // may be gone after this iteration.
    items.push_back({std::move(*path), PyRef::borrow(PyTuple_GetItem(item.get(), 1))});
  }
  return items;
}

std::vector<std::string> item_paths(const std::vector<VisualizationItem>& items) {
  std::vector<std::string> paths;
  paths.reserve(items.size());
  for (const VisualizationItem& item : items) paths.push_back(item.path);
  return paths;
}

}  // namespace quorvel::python
