// log, log_from_thread, log_with_pending_error and log_enabled.
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "interpreter/entry_barrier.h"
#include "interpreter/gil.h"
#include "quorvel/types/logging.h"
#include "testing_hooks.h"
#include "values/argument_conversion.h"
#include "values/arguments.h"
#include "values/python_ref.h"

namespace quorvel::python::testing {
namespace {

// Lets Python tests send events through the engine's logging facade from several situations: a
// plain call, a thread unknown to Python, and a call made while an exception is pending. A level
// name is turned into a LogLevel by exact lower-case match, and an unknown name yields nullopt
// without a Python error, so callers raise the ValueError themselves. log and log_from_thread
// share read_request, which gathers everything into a LogRequest before log_event is called. The
// other two hooks extract their few arguments directly.
std::optional<LogLevel> parse_level(std::string_view name) {
  if (name == "error") return LogLevel::Error;
  if (name == "warn") return LogLevel::Warn;
  if (name == "info") return LogLevel::Info;
  if (name == "debug") return LogLevel::Debug;
  if (name == "trace") return LogLevel::Trace;
  return std::nullopt;
}

// Target and message are owned C++ strings, so log_from_thread's worker can use them without
// touching a Python object.
struct LogRequest {
  LogLevel level;
  std::string target;
  std::string message;
  std::vector<LogField> fields;
};

// Reads (level, target, message[, fields]) where fields is a list of (key, value) str pairs.
template <std::size_t N>
std::optional<LogRequest> read_request(const BoundArguments<N>& bound) {
  const auto level_name = extract_text(bound[0], "level");
  if (!level_name) return std::nullopt;
  const std::optional<LogLevel> level = parse_level(*level_name);
  if (!level) {
    PyErr_Format(PyExc_ValueError, "unknown level %s", level_name->c_str());
    return std::nullopt;
  }
  auto target = extract_text(bound[1], "target");
  if (!target) return std::nullopt;
  auto message = extract_text(bound[2], "message");
  if (!message) return std::nullopt;
  std::vector<LogField> fields;
  // With three arguments N > 3 is false and fields stay empty. Indexing with N - 1 instead of 3
  // keeps the subscript in range for that instantiation too. Only omission skips the block: an
  // explicit None reaches PySequence_Fast and fails.
  if (N > 3 && bound[N - 1] != nullptr) {
    const PyRef pairs = PyRef::steal(PySequence_Fast(bound[N - 1], "fields must be a sequence"));
    if (!pairs) return std::nullopt;
    for (Py_ssize_t idx = 0; idx < PySequence_Size(pairs.get()); ++idx) {
      const PyRef pair = PyRef::steal(PySequence_GetItem(pairs.get(), idx));
      const char* key = nullptr;
      const char* value = nullptr;
      // PyArg_ParseTuple wants a real tuple of two str, so a pair written as a list fails. The
      // test of pair comes first because a null must not be parsed.
      if (!pair || !PyArg_ParseTuple(pair.get(), "ss", &key, &value)) return std::nullopt;
      fields.push_back(LogField{key, value});
    }
  }
  return LogRequest{*level, std::move(*target), std::move(*message), std::move(fields)};
}

// The first three arguments are required and fields is optional, which is why read_request checks
// its slot for null.
constexpr Signature<4> kLogSignature{"log", {"level", "target", "message", "fields"}, 3};

PyObject* log(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guarded([&]() -> PyObject* {
    const auto bound = bind_arguments(kLogSignature, args, nargs, kwnames);
    if (!bound) return nullptr;
    std::optional<LogRequest> request = read_request(*bound);
    if (!request) return nullptr;
    log_event(request->level, request->target, std::move(request->message), std::move(request->fields));
    Py_RETURN_NONE;
  });
}

constexpr Signature<3> kThreadSignature{"log_from_thread", {"level", "target", "message"}, 3};

// Logs from a new C++ thread that Python has never seen, waiting for it without the lock.
PyObject* log_from_thread(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guarded([&]() -> PyObject* {
    const auto bound = bind_arguments(kThreadSignature, args, nargs, kwnames);
    if (!bound) return nullptr;
    std::optional<LogRequest> request = read_request(*bound);
    if (!request) return nullptr;
    {
      const GilRelease released;
      // The jthread joins in its destructor, at the closing brace. Being declared after released,
      // it is destroyed first, so the wait happens while the lock is still free. In the other
      // order a worker needing the lock would block against a caller that holds it while joining.
      // request outlives the block, so capturing it by reference holds.
      std::jthread worker([&request] { log_event(request->level, request->target, std::move(request->message)); });
    }
    Py_RETURN_NONE;
  });
}

constexpr Signature<2> kPendingSignature{"log_with_pending_error", {"target", "message"}, 2};

// Sets ValueError("pending"), logs a warning, and returns the exception still pending afterwards (or None).
PyObject* log_with_pending_error(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guarded([&]() -> PyObject* {
    const auto bound = bind_arguments(kPendingSignature, args, nargs, kwnames);
    if (!bound) return nullptr;
    auto target = extract_text((*bound)[0], "target");
    if (!target) return nullptr;
    auto message = extract_text((*bound)[1], "message");
    if (!message) return nullptr;
    // Both arguments are extracted before this line, since Python calls made with an exception
    // already set could misread or replace it.
    PyErr_SetString(PyExc_ValueError, "pending");
    log_event(LogLevel::Warn, *target, std::move(*message));
    if (!PyErr_Occurred()) Py_RETURN_NONE;
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    // PyErr_Fetch clears the indicator and hands over three references. Clearing matters:
    // returning an object with an exception still set makes the interpreter raise SystemError.
    PyErr_Fetch(&type, &value, &traceback);
    // The fetched value may not be an exception instance yet; normalizing makes it one, so the
    // caller gets an object it can inspect.
    PyErr_NormalizeException(&type, &value, &traceback);
    Py_XDECREF(type);
    Py_XDECREF(traceback);
    // The reference from the fetch passes to the caller, so value is not released like the other
    // two.
    return value;
  });
}

constexpr Signature<2> kEnabledSignature{"log_enabled", {"level", "target"}, 2};

// The facade's answer to "is `level` on `target` wanted?".
PyObject* enabled(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
  return guarded([&]() -> PyObject* {
    const auto bound = bind_arguments(kEnabledSignature, args, nargs, kwnames);
    if (!bound) return nullptr;
    const auto level_name = extract_text((*bound)[0], "level");
    if (!level_name) return nullptr;
    const std::optional<LogLevel> level = parse_level(*level_name);
    if (!level) return PyErr_Format(PyExc_ValueError, "unknown level %s", level_name->c_str());
    const auto target = extract_text((*bound)[1], "target");
    if (!target) return nullptr;
    return PyBool_FromLong(log_enabled(*level, *target));
  });
}

// Python's log_enabled is the function enabled here, because log_enabled in C++ is the facade call
// it wraps.
PyMethodDef definitions[] = {
    {"log", as_py_cfunction(log), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"log_from_thread", as_py_cfunction(log_from_thread), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"log_with_pending_error", as_py_cfunction(log_with_pending_error), METH_FASTCALL | METH_KEYWORDS, nullptr},
    {"log_enabled", as_py_cfunction(enabled), METH_FASTCALL | METH_KEYWORDS, nullptr},
};

}  // namespace

std::span<PyMethodDef> log_hooks() { return definitions; }

}  // namespace quorvel::python::testing
