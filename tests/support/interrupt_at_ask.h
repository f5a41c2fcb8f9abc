// A check lent to the calling thread (interrupt_check.h) that asks to stop
// from a chosen ask on, and counts the asks: for tests of the loops that ask.
#pragma once

#include <cstddef>
#include <optional>

#include "quorvel/types/interrupt_check.h"

namespace quorvel::testing {

class ScopedInterruptAtAsk {
 public:
  // Asks to stop from the `stop_at`-th ask on (1 for the first; never without one).
  explicit ScopedInterruptAtAsk(std::optional<std::size_t> stop_at)
      : stop_at_(stop_at),
        check_([this] {
          ++asks_;
          return stop_at_.has_value() && asks_ >= *stop_at_;
        }),
        lent_(check_) {}
  ScopedInterruptAtAsk(const ScopedInterruptAtAsk&) = delete;
  ScopedInterruptAtAsk& operator=(const ScopedInterruptAtAsk&) = delete;

  std::size_t asks() const { return asks_; }

 private:
  std::optional<std::size_t> stop_at_;
  std::size_t asks_ = 0;
  InterruptCheck check_;
  ScopedInterruptCheck lent_;
};

}  // namespace quorvel::testing
