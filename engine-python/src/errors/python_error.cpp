#include "errors/python_error.h"

#include <utility>

#include "interpreter/gil.h"
#include "values/python_ref.h"
#include "values/python_values.h"

namespace quorvel::python {

CapturedPyErr CapturedPyErr::fetch() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  return CapturedPyErr(type, value, traceback);
}

CapturedPyErr::CapturedPyErr(CapturedPyErr&& other) noexcept
    : type_(std::exchange(other.type_, nullptr)),
      value_(std::exchange(other.value_, nullptr)),
      traceback_(std::exchange(other.traceback_, nullptr)) {}

CapturedPyErr& CapturedPyErr::operator=(CapturedPyErr&& other) noexcept {
  if (this == &other) return *this;
  const CapturedPyErr previous(std::move(*this));  // dropped on return, taking the lock if it must
  type_ = std::exchange(other.type_, nullptr);
  value_ = std::exchange(other.value_, nullptr);
  traceback_ = std::exchange(other.traceback_, nullptr);
  return *this;
}

CapturedPyErr::~CapturedPyErr() {
  if (type_ == nullptr && value_ == nullptr && traceback_ == nullptr) return;
  const GilAcquire gil;
  if (!gil.held()) return;  // the interpreter is exiting: the references go with it
  // Dropping a traceback may run finalisers of the frames it holds.
  call_or_park([this] {
    Py_XDECREF(type_);
    Py_XDECREF(value_);
    Py_XDECREF(traceback_);
  });
}

PyObject* CapturedPyErr::restore() && {
  PyErr_Restore(std::exchange(type_, nullptr), std::exchange(value_, nullptr), std::exchange(traceback_, nullptr));
  return nullptr;
}

void add_note_to_current_error(std::string_view note) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  if (traceback != nullptr) PyException_SetTraceback(value, traceback);
  const PyRef note_text = PyRef::steal(to_python_lossy(note));
  const PyRef added = note_text ? PyRef::steal(PyObject_CallMethod(value, "add_note", "O", note_text.get())) : PyRef();
  // The conversion error matters more than a failure to annotate it.
  if (!added) PyErr_Clear();
  PyErr_Restore(type, value, traceback);
}

}  // namespace quorvel::python
