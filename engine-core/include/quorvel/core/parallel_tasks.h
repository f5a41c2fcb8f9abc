// Spreading independent tasks over threads started for one call, for host
// work too large for one core (resampling a long channel, say). Threads are
// started only by callers whose work pays for them; nothing outlives the call.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>

namespace quorvel {

// Runs `work` on the calling thread and on threads - 1 more threads started
// for this call, and returns once every one has returned. A thread the system
// refuses to start is done without. An exception thrown by `work` is rethrown
// on the calling thread once all have returned (the first, if several threw).
void run_on_threads(std::size_t threads, const std::function<void()>& work);

// Calls task(index, scratch) once for every index in [0, count), on up to
// `threads` threads that each take the next index left. Each thread has its
// own default-constructed Scratch, for buffers reused across its tasks.
template <class Scratch, class Task>
void run_tasks(std::size_t count, std::size_t threads, const Task& task) {
  if (count == 0) return;
  std::atomic<std::size_t> next{0};
  run_on_threads(std::min(threads, count), [&] {
    Scratch scratch;
    for (std::size_t index = next++; index < count; index = next++) task(index, scratch);
  });
}

}  // namespace quorvel
