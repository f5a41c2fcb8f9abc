// How the caller of a long request asks it to stop: a check lent to the
// calling thread, which the request polls between pieces of its work (the
// chunks of a long recording). What the check looks at is the caller's
// business (the Python layer lends one that runs pending signal handlers).
#pragma once

#include <functional>

#include "quorvel/types/error.h"

namespace quorvel {

// True when the request should stop.
using InterruptCheck = std::function<bool()>;

// Lends `check` to the thread that makes it while it lives. Loans nest: the
// innermost one holds. Must end on the thread that made it; `check` must
// outlive it.
class ScopedInterruptCheck {
 public:
  explicit ScopedInterruptCheck(const InterruptCheck& check);
  ~ScopedInterruptCheck();
  ScopedInterruptCheck(const ScopedInterruptCheck&) = delete;
  ScopedInterruptCheck& operator=(const ScopedInterruptCheck&) = delete;

 private:
  const InterruptCheck* outer_;  // the loan this one nests in, if any
};

// Asks the check lent to the calling thread; false when there is none.
bool interrupt_requested();

// The error of a request that stopped because interrupt_requested() was true:
// "IO error: Operation canceled (os error 125)".
QuorvelEngineError interrupted_error();

}  // namespace quorvel
