// Ending a process's exit before the libraries' teardown. exit() runs the
// exit handlers and static destructors of every loaded library, last
// registered first; a library's teardown is not safe while threads of the
// process still use it (threads left working past the interpreter's grace).
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>

namespace quorvel {

namespace detail {
inline void end_with_status(int status, void*) {
  std::fflush(nullptr);
  _exit(status);
}
}  // namespace detail

// From now on, exit() ends the process, with its status and C streams
// flushed, right after the handlers registered after this call: the teardown
// of the libraries loaded so far never runs. Threads still running are not
// waited for.
inline void end_exit_before_teardown() { on_exit(detail::end_with_status, nullptr); }

}  // namespace quorvel
