// Threads started together and joined together. A thread the system will not
// start (its thread limit reached, or no memory for a stack under an
// address-space limit) is reported to the caller, who goes on with the
// threads it has or fails its call; the process is never terminated by a
// joinable thread left behind, since the group joins every thread it started,
// nor by a thread's late claim of thread-local storage: each claims its
// blocks as it begins, and a thread whose blocks cannot be had is reported
// like one without a stack. A child forked while the group's threads run
// (from a progress callback inside a call) has none of them: where it unwinds
// through the group, the group lets their handles go untouched
// (process_bound.h).
#pragma once

#include <cstddef>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "quorvel/cores/claimed_thread.h"
#include "quorvel/lifetime/process_bound.h"

namespace quorvel::cores {

class ThreadGroup {
 public:
  // Room for `expected` threads taken at once where it can be had, so that
  // starting them needs no more memory than each thread's own.
  explicit ThreadGroup(std::size_t expected = 0) noexcept {
    try {
      threads_.reserve(expected);
    } catch (const std::bad_alloc&) {
      // Each start asks for its room instead.
    }
  }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  // Joins every thread started; whoever owns what they wait for tells them to
  // end first.
  ~ThreadGroup() { join(); }

  // Starts `body` on a new thread of the group. Empty on success; otherwise
  // why the thread could not be started (the system's error, or
  // std::errc::not_enough_memory, also when the thread's thread-local
  // storage could not be had), and `body` does not run.
  template <class Body>
  [[nodiscard]] std::error_code start(Body&& body) noexcept {
    try {
      threads_.reserve(threads_.size() + 1);  // so that keeping the started thread cannot fail
    } catch (const std::bad_alloc&) {
      return std::make_error_code(std::errc::not_enough_memory);
    }
    std::thread thread;
    if (const std::error_code refused = start_claimed_thread(thread, std::forward<Body>(body))) return refused;
    threads_.emplace_back(std::in_place, std::move(thread));
    return {};
  }

  // Waits for every thread started so far in this process; the group may
  // start more after.
  void join() noexcept {
    for (ProcessBound<std::thread>& thread : threads_) {
      if (thread.in_owning_process()) thread->join();
    }
    threads_.clear();
  }

  std::size_t size() const noexcept { return threads_.size(); }

 private:
  std::vector<ProcessBound<std::thread>> threads_;
};

}  // namespace quorvel::cores
