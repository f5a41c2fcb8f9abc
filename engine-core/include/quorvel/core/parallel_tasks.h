// Spreading independent tasks over threads started for one call, for host
// work too large for one core (resampling a long channel, say). Threads are
// started only by callers whose work pays for them, within the process's
// thread budget; nothing outlives the call.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>

#include "quorvel/core/thread_budget.h"

namespace quorvel {

// The first exception thrown on any of several threads, kept to be rethrown
// on one of them.
class FirstFailure {
 public:
  // Keeps the exception being handled unless one is kept already; call it
  // from a catch block.
  void keep_current() noexcept;
  // Once the threads that keep failures have ended.
  void rethrow_if_any() const;

 private:
  std::mutex mutex_;
  std::exception_ptr failure_;  // guarded by mutex_
};

// Runs `work` on the calling thread and on up to threads - 1 more, started
// for this call with threads taken from `budget` (fewer, or none, while the
// budget's threads are at work elsewhere or the system refuses one) and given
// back once they are joined; returns once every one has returned. The threads
// started stop with the calling thread's stop scope (stop_scope.h). An exception
// thrown by `work` is rethrown on the calling thread once all have returned
// (the first, if several threw).
void run_on_threads(std::size_t threads, const std::function<void()>& work,
                    ThreadBudget& budget = ThreadBudget::shared());

// Calls task(index, scratch) once for every index in [0, count), on up to
// `threads` threads (as run_on_threads grants them) that each take the next
// index left. Each thread has its own default-constructed Scratch, for buffers
// reused across its tasks. A task that throws does not keep the others from
// running, however many threads there are; once all have, the first
// exception is rethrown.
template <class Scratch, class Task>
void run_tasks(std::size_t count, std::size_t threads, const Task& task,
               ThreadBudget& budget = ThreadBudget::shared()) {
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  FirstFailure failure;
  run_on_threads(
      std::min(threads, count),
      [&] {
        Scratch scratch;
        for (std::size_t index = next++; index < count; index = next++) {
          try {
            task(index, scratch);
          } catch (...) {
            failure.keep_current();
          }
        }
      },
      budget);
  failure.rethrow_if_any();
}

}  // namespace quorvel
