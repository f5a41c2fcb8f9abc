// Ending a process's exit before the libraries' teardown. exit() runs the
// exit handlers and static destructors of every loaded library, last
// registered first; a library's teardown is not safe while threads of the
// process still use it (threads left working past the interpreter's grace).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "quorvel/lifetime/fork_generation.h"

namespace quorvel {

namespace detail {
inline void end_with_status(int status, void*) {
  std::fflush(nullptr);
  _exit(status);
}

inline void end_forked_child(int status, void* registering_generation) {
  if (quorvel::fork_generation() != reinterpret_cast<std::uintptr_t>(registering_generation)) {
    end_with_status(status, nullptr);
  }
}
}  // namespace detail

// From now on, exit() ends the process, with its status and C streams
// flushed, right after the handlers registered after this call: the teardown
// of the libraries loaded so far never runs. Threads still running are not
// waited for.
inline void end_exit_before_teardown() { on_exit(detail::end_with_status, nullptr); }

// The same, in the processes forked from the calling one only (and from
// those): the calling process's own exit goes on in full, and so do the
// handlers a child registers after this call.
inline void end_forked_childrens_exit_before_teardown() {
  on_exit(detail::end_forked_child, reinterpret_cast<void*>(static_cast<std::uintptr_t>(fork_generation())));
}

}  // namespace quorvel
