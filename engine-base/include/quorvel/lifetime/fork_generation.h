// Which process this is, as its process-wide objects need to know. A pid
// names a process only while it lives: a child in a pid namespace, or after
// the pids wrapped around, may be given the pid of an ancestor that has
// exited, and would take that ancestor's objects as its own. So every fork
// advances a generation in the child, before fork() returns there (a
// pthread_atfork child handler): a process and its threads share one
// generation, and it differs from that of every process it was forked from.
//
// Each library including this header keeps its own generation (or shares one
// with the others where the loader merges inline variables); either way a
// value compares only with values the same code read.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace quorvel {

namespace detail {

inline std::atomic<std::uint64_t> fork_generation{0};

inline void advance_fork_generation() noexcept { fork_generation.fetch_add(1, std::memory_order_relaxed); }

// Registered while the library loads, before any of its code can run a fork.
// pthread_atfork fails only when a few bytes cannot be allocated; without the
// handler a child would take its parent's objects as its own, so the process
// ends instead.
[[gnu::used]] inline const bool fork_generation_advances = [] {
  if (pthread_atfork(nullptr, nullptr, advance_fork_generation) != 0) std::abort();
  return true;
}();

}  // namespace detail

// The calling process's generation. The child handler runs on the only thread
// of the new process, before it starts any other, so a relaxed load sees it.
inline std::uint64_t fork_generation() noexcept { return detail::fork_generation.load(std::memory_order_relaxed); }

}  // namespace quorvel
