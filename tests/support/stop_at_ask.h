// A stop scope lent to the calling thread (stop_scope.h) whose check asks to
// stop from a chosen ask on and counts the asks, called at every ask: for
// tests of the loops that ask. It may also note something at every ask (how
// far the work got).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

#include "quorvel/types/stop_scope.h"

namespace quorvel::testing {

class ScopedStopAtAsk {
 public:
  // Asks to stop from the `stop_at`-th ask on (1 for the first; never
  // without one); calls `at_each_ask`, when given, at every ask that reaches
  // the check.
  explicit ScopedStopAtAsk(std::optional<std::size_t> stop_at, std::function<void()> at_each_ask = {})
      : stop_at_(stop_at),
        at_each_ask_(std::move(at_each_ask)),
        check_([this] {
          ++asks_;
          if (at_each_ask_) at_each_ask_();
          return stop_at_.has_value() && asks_ >= *stop_at_;
        }),
        scope_(check_, std::chrono::steady_clock::duration::zero()) {}
  ScopedStopAtAsk(const ScopedStopAtAsk&) = delete;
  ScopedStopAtAsk& operator=(const ScopedStopAtAsk&) = delete;

  // The asks that reached the check; once it said stop, later asks do not.
  std::size_t asks() const { return asks_; }

 private:
  std::optional<std::size_t> stop_at_;
  std::function<void()> at_each_ask_;
  std::size_t asks_ = 0;
  StopCheck check_;
  StopScope scope_;
};

}  // namespace quorvel::testing
