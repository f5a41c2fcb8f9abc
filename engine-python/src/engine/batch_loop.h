// The batch loop of the inference methods: one native call per file without
// the interpreter lock, a failed file logged and left out, the progress
// callback after every file, and a batch in which every file failed refused.
#pragma once

#include <Python.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/progress.h"
#include "error_mapping.h"
#include "python_error.h"
#include "python_ref.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/result.h"

namespace quorvel::python {

// The log target of the Python layer's own events.
inline constexpr std::string_view kPythonLogTarget = "quorvel_engine::python";

// The message of the error raised when there was at least one file and all failed.
inline constexpr std::string_view kAllFilesFailed = "All files failed processing.";

// "skipping <path>: <error message>" on quorvel_engine::python.
void log_skipped_file(std::string_view path, const QuorvelEngineError& error);

// "<failures> file(s) skipped due to errors" on quorvel_engine::python.
void log_skipped_summary(std::size_t failures);

// The records of a batch, or how it ended early: the callback's exception or
// an error to raise. Safe to build and drop without the interpreter lock.
template <class Record>
using BatchOutcome = std::variant<std::vector<Record>, CapturedPyErr, LazyPyErr>;

// Runs `run_file(Input)` -> Result<Record> for each path in order, the input
// (ImageInput or AudioInput) holding the path, without the interpreter lock;
// the callback (may be null) is called after every file, failed or not, and
// its exception ends the batch at once.
template <class Record, class Input = ImageInput, class RunFile>
BatchOutcome<Record> run_file_batch(std::span<const std::string> paths, PyObject* callback, RunFile run_file) {
  std::vector<Record> records;
  records.reserve(paths.size());
  std::size_t failures = 0;
  for (std::size_t index = 0; index < paths.size(); ++index) {
    const std::string& path = paths[index];
    Result<Record> record = run_file(Input(std::filesystem::path(path)));
    if (record) {
      records.push_back(std::move(record).value());
    } else {
      log_skipped_file(path, record.error());
      ++failures;
    }
    if (std::optional<CapturedPyErr> raised = invoke_progress(callback, index, paths.size(), path)) {
      return std::move(*raised);
    }
  }
  if (failures > 0) log_skipped_summary(failures);
  if (!paths.empty() && failures == paths.size()) {
    return LazyPyErr(PyErrClass::QuorvelEngineError, std::string(kAllFilesFailed));
  }
  return records;
}

// With the interpreter lock: raises how the batch ended early, or returns a
// new list of `convert(Record)` objects in order.
template <class Record, class Convert>
PyObject* finish_batch(BatchOutcome<Record> outcome, Convert convert) {
  if (CapturedPyErr* raised = std::get_if<CapturedPyErr>(&outcome)) return std::move(*raised).restore();
  if (const LazyPyErr* error = std::get_if<LazyPyErr>(&outcome)) return error->raise();
  std::vector<Record>& records = std::get<std::vector<Record>>(outcome);
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(records.size())));
  if (!list) return nullptr;
  for (std::size_t index = 0; index < records.size(); ++index) {
    PyObject* item = convert(std::move(records[index]));
    if (item == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(index), item);  // steals `item`
  }
  return list.release();
}

}  // namespace quorvel::python
