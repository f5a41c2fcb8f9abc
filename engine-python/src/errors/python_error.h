// Moving Python exceptions around: capturing the current error to raise it
// later (possibly from another point of a batch), and adding PEP 678 notes.
#pragma once

#include <Python.h>

#include <string_view>

namespace quorvel::python {

// The current Python error, taken out of the interpreter's error indicator.
// Safe to destroy without the lock (it takes the lock to drop its references,
// or keeps them once the interpreter is exiting).
class CapturedPyErr {
 public:
  // Takes the current error (the lock is held and an error is set).
  static CapturedPyErr fetch();

  CapturedPyErr(CapturedPyErr&& other) noexcept;
  CapturedPyErr& operator=(CapturedPyErr&& other) noexcept;
  CapturedPyErr(const CapturedPyErr&) = delete;
  CapturedPyErr& operator=(const CapturedPyErr&) = delete;
  ~CapturedPyErr();

  // Makes it the current error again (needs the lock). Returns nullptr for
  // `return std::move(error).restore();`.
  PyObject* restore() &&;

 private:
  CapturedPyErr(PyObject* type, PyObject* value, PyObject* traceback)
      : type_(type), value_(value), traceback_(traceback) {}

  PyObject* type_;
  PyObject* value_;
  PyObject* traceback_;
};

// Adds `note` to the current error with add_note (PEP 678); the error stays
// set. If adding fails, the original error is kept without the note.
void add_note_to_current_error(std::string_view note);

}  // namespace quorvel::python
