// The threads of this process alive now, as the kernel lists them: for tests
// that bound how many threads some work starts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace quorvel::testing {

inline std::size_t threads_alive() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<std::size_t>(std::distance(begin(tasks), end(tasks)));
}

}  // namespace quorvel::testing
