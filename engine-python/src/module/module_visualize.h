// The module function visualize: detection, classification and pipeline
// results drawn onto their source images, returned as encoded bytes and
// optionally written under an output directory.
#pragma once

#include <Python.h>

namespace quorvel::python {

extern PyMethodDef visualize_definition;

}  // namespace quorvel::python
