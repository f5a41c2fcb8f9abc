/*
 * Takes the restore half of the pickle pair from the instance's own type, so it is already bound
 * to that class.
 */
#include "results/record_pickling.h"

#include "values/python_ref.h"

namespace quorvel::python {

PyObject* reduce_to_bytes(PyObject* self, const std::string& bytes) {
  const PyRef restore = PyRef::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(self)), "_from_bytes"));
  if (!restore) return nullptr;
  PyObject* pickled = PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  if (pickled == nullptr) return nullptr;
  // N hands the reference to pickled over to the tuple.
  return Py_BuildValue("(O(N))", restore.get(), pickled);
}

}  // namespace quorvel::python
