/*
 * Builds a dict in two passes: every value is owned first, then inserted in entry order.
 */
#include "values/python_dict.h"

#include <vector>

#include "values/python_ref.h"

namespace quorvel::python {

PyObject* ordered_dict(std::initializer_list<std::pair<const char*, PyObject*>> entries) {
  std::vector<PyRef> values;
  values.reserve(entries.size());
  bool converted = true;
  for (const auto& entry : entries) {
    values.push_back(PyRef::steal(entry.second));
    // No early exit on null: later values must still be owned, or they would leak.
    converted = converted && entry.second != nullptr;
  }
  if (!converted) return nullptr;
  PyRef dict = PyRef::steal(PyDict_New());
  if (!dict) return nullptr;
  std::size_t index = 0;
  for (const auto& entry : entries) {
    // The dict adds its own reference; `values` drops the original.
    if (PyDict_SetItemString(dict.get(), entry.first, values[index++].get()) != 0) return nullptr;
  }
  return dict.release();
}

}  // namespace quorvel::python
