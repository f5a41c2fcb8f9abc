// The module function summarize: counts and confidence statistics of
// detection results as a dictionary.
#pragma once

#include <Python.h>

namespace quorvel::python {

extern PyMethodDef summarize_definition;

}  // namespace quorvel::python
