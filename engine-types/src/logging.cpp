#include "quorvel/types/logging.h"

#include <mutex>
#include <utility>

#include "quorvel/lifetime/fork_held_mutex.h"
#include "quorvel/lifetime/immortal.h"

namespace quorvel {
namespace {

// A shared pointer read and replaced from any thread. Not std::atomic of a
// shared_ptr: libstdc++ guards that with a spin bit no fork handler can take,
// so a child forked while another thread read it spun for ever at its first
// log record. The mutex is held across fork instead; under it, only a
// reference count changes (the replaced value is released after).
template <typename T>
class ForkSafeShared {
 public:
  std::shared_ptr<const T> load() const {
    const std::lock_guard lock(mutex_);
    return value_;
  }

  std::shared_ptr<const T> exchange(std::shared_ptr<const T> value) {
    const std::lock_guard lock(mutex_);
    value_.swap(value);
    return value;
  }

 private:
  mutable ForkHeldMutex mutex_;
  std::shared_ptr<const T> value_;  // guarded by mutex_
};

// The one process-wide sink and what it wants; never destroyed, since threads
// still running while the process exits may log.
ForkSafeShared<LogSink>& current_sink() {
  static Immortal<ForkSafeShared<LogSink>> sink;
  return *sink;
}

ForkSafeShared<LogFilter>& current_filter() {
  static Immortal<ForkSafeShared<LogFilter>> filter;
  return *filter;
}

// Where this thread's events are held instead of sent, while a deferral lives.
thread_local std::vector<LogEvent>* held_events = nullptr;

// The engine locks this thread holds (LogsHeldUnderLock), and the events it
// emitted meanwhile outside any deferral.
thread_local std::size_t locks_held = 0;
thread_local std::vector<LogEvent> held_under_lock;

// The current sink, or null when none is installed.
std::shared_ptr<const LogSink> installed_sink() {
  std::shared_ptr<const LogSink> sink = current_sink().load();
  if (!sink || !*sink) return nullptr;
  return sink;
}

void send(const LogSink& sink, LogEvent event) {
  if (held_events != nullptr) {
    held_events->push_back(std::move(event));
    return;
  }
  if (locks_held > 0) {
    held_under_lock.push_back(std::move(event));
    return;
  }
  sink(event);
}

}  // namespace

std::shared_ptr<const LogSink> set_log_sink(std::shared_ptr<const LogSink> sink) {
  return current_sink().exchange(std::move(sink));
}

void log_event(LogLevel level, std::string_view target, std::string message, std::vector<LogField> fields) {
  const std::shared_ptr<const LogSink> sink = installed_sink();
  if (!sink) return;
  send(*sink, LogEvent{level, std::string(target), std::move(message), std::move(fields)});
}

ScopedLogDeferral::ScopedLogDeferral() : outer_(std::exchange(held_events, &held_)) {}

ScopedLogDeferral::~ScopedLogDeferral() { held_events = outer_; }

std::vector<LogEvent> ScopedLogDeferral::take() { return std::exchange(held_, {}); }

void send_log_events(std::vector<LogEvent> events) {
  for (LogEvent& event : events) {
    if (const std::shared_ptr<const LogSink> sink = installed_sink()) send(*sink, std::move(event));
  }
}

LogsHeldUnderLock::LogsHeldUnderLock() : counted_(true) { ++locks_held; }

LogsHeldUnderLock::LogsHeldUnderLock(LogsHeldUnderLock&& other) noexcept
    : counted_(std::exchange(other.counted_, false)) {}

LogsHeldUnderLock::~LogsHeldUnderLock() {
  if (!counted_ || --locks_held > 0) return;
  try {
    send_log_events(std::exchange(held_under_lock, {}));
  } catch (...) {
    // Out of memory while sending: losing the events beats failing the unlock.
  }
}

std::shared_ptr<const LogFilter> set_log_filter(std::shared_ptr<const LogFilter> filter) {
  return current_filter().exchange(std::move(filter));
}

bool log_enabled(LogLevel level, std::string_view target) {
  if (!installed_sink()) return false;
  const std::shared_ptr<const LogFilter> filter = current_filter().load();
  return !filter || !*filter || (*filter)(level, target);
}

struct ScopedLogCapture::State {
  mutable std::mutex mutex;
  std::vector<LogEvent> events;
};

ScopedLogCapture::ScopedLogCapture(LogLevel most_verbose) : state_(std::make_shared<State>()) {
  previous_filter_ = set_log_filter(std::make_shared<const LogFilter>(
      [most_verbose](LogLevel level, std::string_view) { return level <= most_verbose; }));
  previous_ = set_log_sink(std::make_shared<const LogSink>([state = state_](const LogEvent& event) {
    const std::lock_guard lock(state->mutex);
    state->events.push_back(event);
  }));
}

ScopedLogCapture::~ScopedLogCapture() {
  set_log_sink(previous_);
  set_log_filter(previous_filter_);
}

std::vector<LogEvent> ScopedLogCapture::events() const {
  const std::lock_guard lock(state_->mutex);
  return state_->events;
}

}  // namespace quorvel
