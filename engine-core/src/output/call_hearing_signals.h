// Blocking system calls of output writers (the open of a FIFO that waits for
// its reader, a write to a full pipe) that hear signals: a signal that
// interrupts one asks the thread's stop scope (stop_scope.h), its check
// called at once, whether to stop, and the call resumes when it says no.
#pragma once

#include <cerrno>
#include <type_traits>

#include "quorvel/types/os_file.h"
#include "quorvel/types/result.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel {

// Calls `system_call` (returning a negative value with errno set on failure)
// until no signal interrupts it. After an interruption, stopped_error()
// when the stop scope asks to stop. Otherwise its result, or the Io error of
// the system.
template <class SystemCall>
auto call_hearing_signals(const SystemCall& system_call) -> Result<std::invoke_result_t<const SystemCall&>> {
  while (true) {
    const auto result = system_call();
    if (result >= 0) return result;
    if (errno != EINTR) return os_error(errno);
    check_stop_at_next_ask();  // the signal may have news for the check
    if (stop_requested()) return stopped_error();
  }
}

}  // namespace quorvel
