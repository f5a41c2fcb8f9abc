// The threads of this process alive now, as the kernel lists them: for tests
// that bound how many threads some work starts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <thread>

namespace quorvel::testing {

inline std::size_t threads_alive() {
  // ThreadSanitizer starts a thread of its own with the process's first
  // thread: one started and ended before the first count keeps it out of
  // every difference.
  [[maybe_unused]] static const bool first_thread_started = [] {
    std::thread([] {}).join();
    return true;
  }();
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

}  // namespace quorvel::testing
