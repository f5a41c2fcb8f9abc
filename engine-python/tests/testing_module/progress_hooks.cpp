// progress_without_lock(cb, n): the batch methods' callback path, called while
// the interpreter lock is released as it is during inference.
#include <optional>
#include <string>

#include "engine/progress.h"
#include "interpreter/entry_barrier.h"
#include "interpreter/gil.h"
#include "testing_hooks.h"
#include "values/argument_conversion.h"
#include "values/arguments.h"

namespace quorvel::python::testing {
namespace {

// Calls invoke_progress once for each index below n with the interpreter lock released, and
// carries an exception from the callback back to Python. All arguments are read before the release
// and the captured error is restored after it, because both steps touch Python state.
constexpr Signature<2> kSignature{"progress_without_lock", {"cb", "n"}, 2};

PyObject* progress_without_lock(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guarded([&]() -> PyObject* {
    const auto bound = bind_arguments(kSignature, args, nargs, kwnames);
    if (!bound) return nullptr;
    // None is passed on to invoke_progress as a null callback.
    PyObject* callback = (*bound)[0] == Py_None ? nullptr : (*bound)[0];
    const Extracted<std::size_t> total = extract_size((*bound)[1], "n");
    if (!total) return nullptr;
    std::optional<CapturedPyErr> raised;
    {
      const GilRelease released;
      // The first captured error ends the loop. With n = 3 and no error the calls get indexes 0,
      // 1, 2 and names file_0.jpg to file_2.jpg; with n = 0 nothing is called.
      for (std::size_t index = 0; index < *total && !raised; ++index) {
        raised = invoke_progress(callback, index, *total, "file_" + std::to_string(index) + ".jpg");
      }
    }
    if (raised) return std::move(*raised).restore();
    Py_RETURN_NONE;
  });
}

PyMethodDef definitions[] = {
    {"progress_without_lock", as_py_cfunction(progress_without_lock), METH_FASTCALL | METH_KEYWORDS, nullptr},
};

}  // namespace

std::span<PyMethodDef> progress_hooks() { return definitions; }

}  // namespace quorvel::python::testing
