// The process an object was made in, for objects that hold what only that
// process has: threads they started, passes through a gate, locks other
// threads share. A child forked while such an object lives (from a progress
// callback inside a call, say) inherits the object but none of those threads,
// and may unwind through it; there the object releases nothing, since its
// threads' handles would name threads the child does not have (or, once the
// child starts threads, the stacks the C library handed on to them) and its
// locks may have been held by threads that are gone.
#pragma once

#include <cstdint>

#include "quorvel/lifetime/fork_generation.h"

namespace quorvel {

class OwningProcess {
 public:
  OwningProcess() noexcept : generation_(fork_generation()) {}

  // Whether the calling process is the one that made the object.
  bool is_current() const noexcept { return fork_generation() == generation_; }

 private:
  std::uint64_t generation_;
};

}  // namespace quorvel
