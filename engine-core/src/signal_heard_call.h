// Blocking system calls of output writers (the open of a FIFO that waits for
// its reader, a write to a full pipe) that hear signals: a signal that
// interrupts one asks the check lent to the thread (interrupt_check.h)
// whether to stop, and the call resumes when it says no.
#pragma once

#include <cerrno>
#include <type_traits>

#include "quorvel/types/interrupt_check.h"
#include "quorvel/types/os_file.h"
#include "quorvel/types/result.h"

namespace quorvel {

// Calls `system_call` (returning a negative value with errno set on failure)
// until no signal interrupts it. After an interruption, interrupted_error()
// when the lent check asks to stop. Otherwise its result, or the Io error of
// the system.
template <class SystemCall>
auto call_hearing_signals(const SystemCall& system_call) -> Result<std::invoke_result_t<const SystemCall&>> {
  while (true) {
    const auto result = system_call();
    if (result >= 0) return result;
    if (errno != EINTR) return os_error(errno);
    if (interrupt_requested()) return interrupted_error();
  }
}

}  // namespace quorvel
