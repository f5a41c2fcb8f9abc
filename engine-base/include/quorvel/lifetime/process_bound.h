// A value only the process that made it destroys. A child forked while other
// threads used the value (from a progress callback inside a call, say) may
// unwind through its owner, and some values cannot be destroyed there: a
// thread's handle (destroying a joinable one ends the process, joining or
// detaching it reaches a thread the child lacks, or the child's own that the
// C library gave the same stack), a condition variable the parent's threads
// wait on (the C library's destroy waits for its waiters to wake). In such a
// child the value is left as it is; the child never uses it again.
#pragma once

#include <utility>

#include "quorvel/lifetime/owning_process.h"

namespace quorvel {

template <class T>
class ProcessBound {
 public:
  template <class... Args>
  explicit ProcessBound(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  ProcessBound() : value_() {}
  ProcessBound(ProcessBound&& other) noexcept : owner_(other.owner_), value_(std::move(other.value_)) {}
  ProcessBound& operator=(ProcessBound&&) = delete;
  ~ProcessBound() {
    if (owner_.is_current()) value_.~T();
  }

  // Whether the calling process made the value, and so may use it.
  bool in_owning_process() const noexcept { return owner_.is_current(); }

  T& operator*() noexcept { return value_; }
  const T& operator*() const noexcept { return value_; }
  T* operator->() noexcept { return &value_; }
  const T* operator->() const noexcept { return &value_; }

 private:
  OwningProcess owner_;
  union {
    T value_;
  };
};

}  // namespace quorvel
