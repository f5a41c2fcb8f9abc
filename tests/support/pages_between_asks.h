// The work a call does between two asks of the calling thread's stop scope
// (stop_scope.h), counted in the pages of memory the process touches for the
// first time (minor page faults), not in time: a stretch that fills or
// copies a buffer as large as its input without asking shows as that
// buffer's pages.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "stop_at_ask.h"

namespace quorvel::testing {

inline std::uint64_t pages_touched_so_far() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_minflt);
}

// The most pages `work()` touches before its first ask, between two asks or
// after its last, every ask calling the check. `work` should let go of what
// it made before it returns.
template <class Work>
std::uint64_t most_pages_between_asks(const Work& work) {
  std::uint64_t most = 0;
  std::uint64_t at_last_ask = pages_touched_so_far();
  const auto note = [&] {
    const std::uint64_t now = pages_touched_so_far();
    most = std::max(most, now - at_last_ask);
    at_last_ask = now;
  };
  {
    const ScopedStopAtAsk scope(std::nullopt, note);
    work();
  }
  note();
  return most;
}

}  // namespace quorvel::testing
