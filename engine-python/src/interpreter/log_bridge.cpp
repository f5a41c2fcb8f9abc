#include "interpreter/log_bridge.h"

#include <Python.h>

#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "interpreter/gil.h"
#include "interpreter/interpreter_exit.h"
#include "interpreter/kept_exception.h"
#include "interpreter/pending_signals.h"
#include "quorvel/lifetime/fork_held_mutex.h"
#include "quorvel/types/logging.h"
#include "quorvel/types/stop_scope.h"
#include "values/python_ref.h"
#include "values/python_values.h"

namespace quorvel::python {
namespace {

// The threshold of a target whose logger had no level enabled at its first event.
constexpr int kNothingEnabled = std::numeric_limits<int>::max();

constexpr int python_level(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return 40;
    case LogLevel::Warn: return 30;
    case LogLevel::Info: return 20;
    case LogLevel::Debug: return 10;
    case LogLevel::Trace: return 5;
  }
  return 5;
}

std::string python_logger_name(std::string_view target) {
  std::string name;
  name.reserve(target.size());
  for (std::size_t pos = 0; pos < target.size(); ++pos) {
    if (target.compare(pos, 2, "::") == 0) {
      name += '.';
      ++pos;
    } else {
      name += target[pos];
    }
  }
  return name;
}

// Structured fields follow the message as " key=value" pairs.
std::string record_message(const LogEvent& event) {
  std::string message = event.message;
  for (const LogField& field : event.fields) message += " " + field.key + "=" + field.value;
  return message;
}

// -1 with a Python error, else 0 or 1.
int is_enabled_for(PyObject* logger, int level) {
  const PyRef answer =
      PyRef::steal(call_or_park([&] { return PyObject_CallMethod(logger, "isEnabledFor", "i", level); }));
  return answer ? PyObject_IsTrue(answer.get()) : -1;
}

// Keeps the error pending in the logging thread (if any) out of the way of the
// bridge's own Python calls and puts it back afterwards. Needs the lock.
class PendingErrorScope {
 public:
  PendingErrorScope() { PyErr_Fetch(&type_, &value_, &traceback_); }
  ~PendingErrorScope() { PyErr_Restore(type_, value_, traceback_); }
  PendingErrorScope(const PendingErrorScope&) = delete;
  PendingErrorScope& operator=(const PendingErrorScope&) = delete;

 private:
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* traceback_ = nullptr;
};

class LogBridge {
 public:
  // `logging`: a strong reference to the module, kept for the life of the process.
  explicit LogBridge(PyObject* logging) : logging_(logging) {}

  // The facade's level query: false for what forward() would drop without the
  // interpreter lock (trace, anything once the interpreter exits, and levels
  // below a target's cached threshold), so such events are not even built.
  bool wants(LogLevel level, std::string_view target) {
    if (level == LogLevel::Trace || interpreter_exiting()) return false;
    const std::optional<TargetEntry> cached = cached_entry(target);
    return !cached || python_level(level) >= cached->threshold;
  }

  // Never fails towards the code that logged: an event that cannot be forwarded is dropped.
  void forward(const LogEvent& event) noexcept {
    try {
      forward_event(event);
    } catch (...) {
      // Out of memory while formatting: losing the event beats failing the caller.
    }
  }

 private:
  void forward_event(const LogEvent& event) {
    // Once the interpreter exits, events are dropped, those of the thread that finalises it too.
    if (event.level == LogLevel::Trace || interpreter_exiting()) return;
    const int level = python_level(event.level);
    const std::optional<TargetEntry> cached = cached_entry(event.target);
    if (cached && level < cached->threshold) return;  // costs no interpreter lock
    if (!Py_IsInitialized()) return;

    GilAcquire gil;
    if (!gil.held() || interpreter_exiting()) return;
    const PendingErrorScope pending;
    // The signals that arrived run their handlers here, before Python's
    // logging could catch what they raise.
    if (std::optional<CapturedPyErr> raised = run_pending_signal_handlers(gil)) {
      std::move(*raised).restore();
      keep_or_report(Py_None);
    }
    PyObject* logger = cached ? cached->logger : nullptr;
    if (!forward_holding_gil(event, level, logger)) {
      // What Python's logging raises stays in the bridge, but an exception
      // that ends programs (a signal handler's, raised while logging ran) is
      // the program's.
      if (PyErr_ExceptionMatches(PyExc_Exception) != 0) {
        report_unraisable(logger);
      } else {
        keep_or_report(logger);
      }
    }
  }

  // The current error goes to the engine call on this thread, raised in
  // place of its result; on a thread without one (no Python caller waits
  // there) it is reported as unraisable.
  static void keep_or_report(PyObject* logger) {
    if (!keep_current_exception()) return report_unraisable(logger);
    check_stop_at_next_ask();  // a batch on this thread stops at its next ask
  }

  static void report_unraisable(PyObject* logger) { PyErr_WriteUnraisable(logger != nullptr ? logger : Py_None); }

  struct TargetEntry {
    PyObject* logger;  // a strong reference kept for the life of the process
    int threshold;     // the lowest level the logger had enabled at the target's first event
  };

  std::optional<TargetEntry> cached_entry(std::string_view target) {
    const std::lock_guard lock(cache_mutex_);
    const auto found = cache_.find(target);
    if (found == cache_.end()) return std::nullopt;
    return found->second;
  }

  // Looks the logger up on a target's first event and remembers it with its
  // threshold. Returns it (borrowed), or nullptr with a Python error.
  PyObject* remember_logger(const std::string& target, const std::string& logger_name) {
    PyRef found = PyRef::steal(
        call_or_park([&] { return PyObject_CallMethod(logging_, "getLogger", "s", logger_name.c_str()); }));
    if (!found) return nullptr;
    int threshold = kNothingEnabled;
    for (const LogLevel candidate :
         {LogLevel::Trace, LogLevel::Debug, LogLevel::Info, LogLevel::Warn, LogLevel::Error}) {
      const int enabled = is_enabled_for(found.get(), python_level(candidate));
      if (enabled < 0) return nullptr;
      if (enabled == 1) {
        threshold = python_level(candidate);
        break;
      }
    }
    const std::lock_guard lock(cache_mutex_);
    // Another thread may have met the target first while this one ran Python code; its entry stays.
    const auto [entry, inserted] = cache_.try_emplace(target, TargetEntry{found.get(), threshold});
    if (inserted) found.release();
    return entry->second.logger;
  }

  bool forward_holding_gil(const LogEvent& event, int level, PyObject*& logger) {
    const std::string logger_name = python_logger_name(event.target);
    if (logger == nullptr) logger = remember_logger(event.target, logger_name);
    if (logger == nullptr) return false;
    const int enabled = is_enabled_for(logger, level);
    if (enabled <= 0) return enabled == 0;

    const PyRef name = PyRef::steal(to_python_lossy(logger_name));
    const PyRef message = PyRef::steal(to_python_lossy(record_message(event)));
    const PyRef no_arguments = PyRef::steal(PyTuple_New(0));
    const PyRef level_number = PyRef::steal(PyLong_FromLong(level));
    const PyRef file_name = PyRef::steal(to_python_lossy("(unknown file)"));
    const PyRef line_number = PyRef::steal(PyLong_FromLong(0));
    if (!name || !message || !no_arguments || !level_number || !file_name || !line_number) return false;
    // An empty argument tuple: `%` in the message is never interpreted.
    const PyRef record = PyRef::steal(call_or_park([&] {
      return PyObject_CallMethod(logger, "makeRecord", "OOOOOOO", name.get(), level_number.get(), file_name.get(),
                                 line_number.get(), message.get(), no_arguments.get(), Py_None);
    }));
    if (!record) return false;
    const PyRef handled =
        PyRef::steal(call_or_park([&] { return PyObject_CallMethod(logger, "handle", "O", record.get()); }));
    return static_cast<bool>(handled);
  }

  PyObject* const logging_;
  // Held for map operations only (never while waiting for the interpreter
  // lock), so a forked child never finds it held.
  ForkHeldMutex cache_mutex_;
  // Transparent, so a target is looked up without building a string.
  struct TargetHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view target) const { return std::hash<std::string_view>{}(target); }
  };
  std::unordered_map<std::string, TargetEntry, TargetHash, std::equal_to<>> cache_;
};

}  // namespace

bool install_log_bridge() {
  PyRef logging = PyRef::steal(PyImport_ImportModule("logging"));
  if (!logging) return false;
  auto bridge = std::make_shared<LogBridge>(logging.get());
  auto sink = std::make_shared<const LogSink>([bridge](const LogEvent& event) { bridge->forward(event); });
  if (std::shared_ptr<const LogSink> previous = set_log_sink(std::move(sink))) {
    set_log_sink(std::move(previous));  // another logger was installed first and stays
    return true;
  }
  logging.release();  // the bridge's, for the life of the process
  set_log_filter(std::make_shared<const LogFilter>(
      [bridge](LogLevel level, std::string_view target) { return bridge->wants(level, target); }));
  return true;
}

}  // namespace quorvel::python
