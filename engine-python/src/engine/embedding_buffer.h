// Zero-copy NumPy arrays over native float vectors: a small buffer-protocol
// exporter owns the vector and numpy.frombuffer views it, so no NumPy headers
// are needed and NumPy 1 and 2 both work.
#pragma once

#include <Python.h>

#include <vector>

namespace quorvel::python {

// Imports NumPy for float32_array, as the module loads: imported at a call's
// first embedding, a signal handler's exception raised during that import
// would be lost to the call, or turned into NumPy's ImportError. Needs the
// interpreter lock; false with a Python error (NumPy missing, say).
bool import_numpy_for_arrays();

// A writable 1-D float32 array (stride 4 bytes) that takes over `values`; the
// buffer is freed when the array and every view of it are gone. Needs the
// interpreter lock and import_numpy_for_arrays() done; nullptr with a Python error.
PyObject* float32_array(std::vector<float> values);

}  // namespace quorvel::python
