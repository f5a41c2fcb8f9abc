// The batch loop of the inference methods: the files in order without the
// interpreter lock, a failed file logged and left out (left empty where each
// file keeps a slot), the progress callback and pending signals after every
// file, and a batch in which every file failed refused.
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

#include "engine/batch_checks.h"
#include "engine/py_engine.h"
#include "errors/error_mapping.h"
#include "errors/python_error.h"
#include "quorvel/types/inputs.h"
#include "quorvel/types/result.h"
#include "quorvel/types/stop_scope.h"
#include "values/python_ref.h"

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

// Whether a batch keeps one record per file: a batch of optional records holds
// an empty one where a file failed; any other batch leaves a failed file out.
template <class Record>
inline constexpr bool kRecordPerFile = false;
template <class Value>
inline constexpr bool kRecordPerFile<std::optional<Value>> = true;

// The bookkeeping of a batch over files, without the interpreter lock: each
// file's record kept or its failure logged ("skipping ...") and counted, the
// checks after every file, failed or not (BatchChecks: the progress callback,
// which may be null, and pending signals), and how the batch ended.
template <class Record>
class FileBatch {
 public:
  // A batch in which every file failed ends with an error of class `all_failed`.
  FileBatch(std::span<const std::string> paths, PyObject* callback,
            PyErrClass all_failed = PyErrClass::QuorvelEngineError)
      : paths_(paths), checks_(callback), all_failed_(all_failed) {
    records_.reserve(paths.size());
  }

  // The outcome of the file at `index`, then the checks; false when a check
  // ends the batch at once. A file whose work a check stopped from inside is
  // neither kept nor counted.
  bool add(std::size_t index, Result<Record> record) {
    if (checks_.stopped()) return false;
    keep(index, std::move(record));
    return after_file(index);
  }

  // The outcome of the file at `index` alone, for a caller that runs the
  // checks of several files after their outcomes (after_file).
  template <class Value>
  void keep(std::size_t index, Result<Value> outcome) {
    if (outcome) {
      records_.emplace_back(std::move(outcome).value());
      return;
    }
    log_skipped_file(paths_[index], outcome.error());
    ++failures_;
    if constexpr (kRecordPerFile<Record>) records_.emplace_back();
  }

  // The checks after the file at `index`; false when one ends the batch at once.
  bool after_file(std::size_t index) { return checks_.after_file(index, paths_.size(), paths_[index]); }

  // The check to lend to the engine while it works on a file.
  bool interrupted() { return checks_.interrupted(); }

  // Whether a check has stopped the batch (from inside a file too).
  bool stopped() const { return checks_.stopped(); }

  // The exception a check caught; in a child forked during the batch, the
  // refusal of an inherited engine; else, after the count of skipped files is
  // logged, the records, or the error of a batch in which every file failed.
  BatchOutcome<Record> finish() && {
    if (std::optional<CapturedPyErr> raised = checks_.take_raised()) return std::move(*raised);
    if (checks_.stopped_by_fork()) return LazyPyErr(PyErrClass::QuorvelEngineError, std::string(kInheritedEngine));
    if (failures_ > 0) log_skipped_summary(failures_);
    if (!paths_.empty() && failures_ == paths_.size()) {
      return LazyPyErr(all_failed_, std::string(kAllFilesFailed));
    }
    return std::move(records_);
  }

 private:
  std::span<const std::string> paths_;
  BatchChecks checks_;
  PyErrClass all_failed_;
  std::vector<Record> records_;
  std::size_t failures_ = 0;
};

// Runs `each(inputs, report)`, a request's batch road over the paths' inputs
// (ImageInput or AudioInput, each holding its path) that reports every
// input's outcome in order, through a FileBatch whose inside check is the
// calling thread's stop scope meanwhile; a successful outcome is kept as
// `to_record(output)`.
template <class Record, class Input = ImageInput, class Each, class ToRecord>
BatchOutcome<Record> run_batch(std::span<const std::string> paths, PyObject* callback, const Each& each,
                               const ToRecord& to_record) {
  std::vector<Input> inputs;
  inputs.reserve(paths.size());
  for (const std::string& path : paths) inputs.emplace_back(std::filesystem::path(path));
  FileBatch<Record> batch(paths, callback);
  const StopCheck check = [&batch] { return batch.interrupted(); };
  const StopScope stop_scope(check);
  each(std::span<const Input>(inputs), [&](std::size_t index, auto outcome) {
    if (!outcome) return batch.add(index, std::move(outcome).error());
    return batch.add(index, to_record(std::move(outcome).value()));
  });
  return std::move(batch).finish();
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
