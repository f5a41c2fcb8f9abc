// The checks of a batch that runs without the interpreter lock: after every
// file the exception kept while a log record was forwarded
// (kept_exception.h), the progress callback, then pending signals; inside a
// file, as the calling thread's stop scope (stop_scope.h), the kept exception
// and pending signals. An exception any of them raises (the callback's own, a
// KeyboardInterrupt from Ctrl-C, a SIGTERM handler's SystemExit) stops the
// batch and is raised in place of its results. The interpreter's exit
// stops it too, with nothing to raise: a batch it stopped ends as if its list
// ended there, and its thread is parked on its way back to Python. So does a
// fork in Python code a check ran (the callback, a signal handler, a logging
// handler): in the child the batch's helpers and its engine's threads are
// missing, so the batch goes no further there.
#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "errors/python_error.h"
#include "quorvel/lifetime/owning_process.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel::python {

class BatchChecks {
 public:
  // `callback` may be null (none).
  explicit BatchChecks(PyObject* callback) : callback_(callback) {}

  // After file `index` of `total`: false when the batch must stop.
  bool after_file(std::size_t index, std::size_t total, std::string_view path);

  // The engine's check inside a file: true when its work must stop.
  bool interrupted() { return stopped() || stop_for_signal_or_exit(); }

  // Whether a check has stopped the batch.
  bool stopped() const { return raised_.has_value() || stopped_by_exit_ || stopped_by_fork_; }

  // Whether the batch stopped, with nothing raised, because this process is
  // a child forked while it ran.
  bool stopped_by_fork() const { return stopped_by_fork_; }

  // The exception that stopped the batch, if one did.
  std::optional<CapturedPyErr> take_raised() { return std::exchange(raised_, std::nullopt); }

 private:
  bool stop_for_signal_or_exit();

  PyObject* callback_;
  const OwningProcess owner_;
  std::optional<CapturedPyErr> raised_;
  bool stopped_by_exit_ = false;
  bool stopped_by_fork_ = false;
  bool in_callback_ = false;  // the progress callback runs
};

// Lends the calling thread a stop scope (stop_scope.h) whose check is the
// inside check of `checks` while it lives, for a call that is not a batch of
// files (visualize, visualize_audio, day_night). Must end on that thread.
class ChecksStopScope {
 public:
  explicit ChecksStopScope(BatchChecks& checks) : check_([&checks] { return checks.interrupted(); }), scope_(check_) {}

 private:
  StopCheck check_;
  StopScope scope_;
};

}  // namespace quorvel::python
