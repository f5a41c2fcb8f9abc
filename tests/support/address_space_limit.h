// Limits a test's child process to what it maps now plus some headroom
// (RLIMIT_AS), so that a row shows what one call may allocate.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>

namespace quorvel::testing {

// Leaves the calling process `headroom` bytes of address space more than it
// maps now.
inline void limit_address_space(std::size_t headroom) {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  const rlim_t bytes = pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) + headroom;
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_AS, &limit);
}

}  // namespace quorvel::testing
