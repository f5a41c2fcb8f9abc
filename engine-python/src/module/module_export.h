// The module function export_results: detection and pipeline results as
// kovabin JSON, COCO JSON or CSV text, optionally written to a file.
#pragma once

#include <Python.h>

namespace quorvel::python {

extern PyMethodDef export_results_definition;

}  // namespace quorvel::python
