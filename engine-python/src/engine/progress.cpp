#include "engine/progress.h"

#include "interpreter/gil.h"
#include "values/python_ref.h"
#include "values/python_values.h"

namespace quorvel::python {

std::optional<CapturedPyErr> invoke_progress(PyObject* callback, std::size_t index, std::size_t total,
                                             std::string_view path) {
  if (callback == nullptr) return std::nullopt;
  GilAcquire gil;
  if (!gil.held()) return std::nullopt;  // the interpreter is exiting: the batch's next check stops it
  const PyRef index_value = PyRef::steal(to_python(index));
  const PyRef total_value = PyRef::steal(to_python(total));
  const PyRef path_value = PyRef::steal(path_to_python(path));
  if (!index_value || !total_value || !path_value) return CapturedPyErr::fetch();
  // The return value is dropped inside the call's protection too: dropping
  // it may run the program's finaliser.
  const bool called = gil.call_without_holding_exit([&] {
    PyObject* returned =
        PyObject_CallFunctionObjArgs(callback, index_value.get(), total_value.get(), path_value.get(), nullptr);
    if (returned == nullptr) return false;
    Py_DECREF(returned);
    return true;
  });
  if (!called) return CapturedPyErr::fetch();
  return std::nullopt;
}

}  // namespace quorvel::python
