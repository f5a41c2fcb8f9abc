// Zero-copy NumPy arrays over native float vectors: a small buffer-protocol
// exporter owns the vector and numpy.frombuffer views it, so no NumPy headers
// are needed and NumPy 1 and 2 both work.
#pragma once

#include <Python.h>

#include <vector>

namespace quorvel::python {

// A writable 1-D float32 array (stride 4 bytes) that takes over `values`; the
// buffer is freed when the array and every view of it are gone. Needs the
// interpreter lock; nullptr with a Python error (e.g. NumPy missing).
PyObject* float32_array(std::vector<float> values);

}  // namespace quorvel::python
