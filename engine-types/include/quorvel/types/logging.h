// A small structured logging facade: events with a level, a target named after
// the emitting module, a message and key/value fields, delivered to one
// process-wide sink (the Python layer installs the one that forwards to
// Python's logging). Without a sink, events are dropped.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

struct LogField {
  std::string key;
  std::string value;  // already in its display form

  friend bool operator==(const LogField&, const LogField&) = default;
};

struct LogEvent {
  LogLevel level;
  std::string target;  // e.g. "quorvel_engine_types::manifest"
  std::string message;
  std::vector<LogField> fields;

  friend bool operator==(const LogEvent&, const LogEvent&) = default;
};

using LogSink = std::function<void(const LogEvent&)>;

// Installs `sink` as the process-wide sink (nullptr removes it) and returns the
// previous one. Thread-safe; an event being delivered keeps its sink alive.
std::shared_ptr<const LogSink> set_log_sink(std::shared_ptr<const LogSink> sink);

// Delivers one event to the current sink, if any. Thread-safe.
void log_event(LogLevel level, std::string_view target, std::string message, std::vector<LogField> fields = {});

// Holds the events that the thread which made it emits while it lives,
// instead of sending them, so that work done ahead on a helper thread can have
// its events sent later, in order, by the thread that reaches that work.
// Events of other threads pass as before and log_enabled answers as before;
// an event emitted while no sink is installed is dropped, as it would be
// without the deferral. Deferrals nest: the innermost one holds. Must end on
// the thread that made it; events not taken end with it.
class ScopedLogDeferral {
 public:
  ScopedLogDeferral();
  ~ScopedLogDeferral();
  ScopedLogDeferral(const ScopedLogDeferral&) = delete;
  ScopedLogDeferral& operator=(const ScopedLogDeferral&) = delete;

  // The events held so far, in emission order; later ones are held anew.
  std::vector<LogEvent> take();

 private:
  std::vector<LogEvent> held_;
  std::vector<LogEvent>* outer_;  // the deferral this one nests in, if any
};

// Sends `events` in order as log_event sends an event now: to the current
// sink, or to the deferral alive on the calling thread.
void send_log_events(std::vector<LogEvent> events);

// Marks the calling thread as holding an engine lock while it lives: the
// events it emits meanwhile are held and sent, in order, when the outermost
// mark ends, so that no sink runs under an engine lock (the Python layer's
// sink runs the program's handlers, which may call the engine). Whatever
// holds an engine lock under which code may log holds a mark declared before
// the lock, so the mark ends after the lock is released. Must end on the
// thread that made it; a moved-from mark holds nothing.
class LogsHeldUnderLock {
 public:
  LogsHeldUnderLock();
  ~LogsHeldUnderLock();
  LogsHeldUnderLock(LogsHeldUnderLock&& other) noexcept;
  LogsHeldUnderLock& operator=(LogsHeldUnderLock&&) = delete;
  LogsHeldUnderLock(const LogsHeldUnderLock&) = delete;
  LogsHeldUnderLock& operator=(const LogsHeldUnderLock&) = delete;

 private:
  bool counted_;
};

// Which events the sink wants; asked before an event that is costly to build.
using LogFilter = std::function<bool(LogLevel, std::string_view target)>;

// Installs `filter` beside the sink (nullptr: every level wanted) and returns
// the previous one. Thread-safe.
std::shared_ptr<const LogFilter> set_log_filter(std::shared_ptr<const LogFilter> filter);

// True when a sink is installed and its filter, if any, wants `level` on
// `target`. Thread-safe.
bool log_enabled(LogLevel level, std::string_view target);

// Test support: captures every event emitted while it lives and restores the
// previous sink and filter afterwards. Its filter wants the levels up to
// `most_verbose`; events sent anyway are captured too.
class ScopedLogCapture {
 public:
  explicit ScopedLogCapture(LogLevel most_verbose = LogLevel::Trace);
  ~ScopedLogCapture();
  ScopedLogCapture(const ScopedLogCapture&) = delete;
  ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

  // The events captured so far, in emission order.
  std::vector<LogEvent> events() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::shared_ptr<const LogSink> previous_;
  std::shared_ptr<const LogFilter> previous_filter_;
};

}  // namespace quorvel
