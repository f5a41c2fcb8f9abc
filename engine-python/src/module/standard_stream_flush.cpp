#include "module/standard_stream_flush.h"

#include <Python.h>
#include <sys/stat.h>

#include <climits>

#include "interpreter/interpreter_exit.h"
#include "values/python_ref.h"

namespace quorvel::python {
namespace {

bool same_open_file(int one, int other) {
  if (one == other) return true;
  struct stat first {};
  struct stat second {};
  return ::fstat(one, &first) == 0 && ::fstat(other, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

bool flush_standard_streams_writing_to(int descriptor) {
  for (const char* name : {"stdout", "stderr"}) {
    // Kept alive while its methods run: they may replace sys.stdout.
    const PyRef stream = PyRef::borrow(PySys_GetObject(name));
    if (!stream || stream.get() == Py_None) continue;
    const PyRef number =
        PyRef::steal(call_or_park([&] { return PyObject_CallMethod(stream.get(), "fileno", nullptr); }));
    const long used = number ? PyLong_AsLong(number.get()) : -1;
    if (used == -1 && PyErr_Occurred()) {
      // No descriptor (io.StringIO's fileno() raises UnsupportedOperation, a
      // closed file's ValueError): nothing it holds goes to `descriptor`.
      if (!PyErr_ExceptionMatches(PyExc_Exception)) return false;
      PyErr_Clear();
      continue;
    }
    if (used < 0 || used > INT_MAX || !same_open_file(static_cast<int>(used), descriptor)) continue;
    const PyRef flushed =
        PyRef::steal(call_or_park([&] { return PyObject_CallMethod(stream.get(), "flush", nullptr); }));
    if (!flushed) return false;
  }
  return true;
}

}  // namespace quorvel::python
