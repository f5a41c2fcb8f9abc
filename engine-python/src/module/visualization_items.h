// The `items` argument of the visualisation functions: (path, result) pairs.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>
#include <vector>

#include "values/argument_conversion.h"
#include "values/python_ref.h"

namespace quorvel::python {

struct VisualizationItem {
  std::string path;
  PyRef result;  // not inspected by the conversion
};

// A sequence (not a str) of 2-tuples (str, object). Needs the lock.
Extracted<std::vector<VisualizationItem>> extract_visualization_items(PyObject* value, std::string_view parameter);

// The paths of the items, in order.
std::vector<std::string> item_paths(const std::vector<VisualizationItem>& items);

}  // namespace quorvel::python
