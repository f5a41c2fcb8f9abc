// The threads the process's host work may start, one budget for every level
// of parallel work: the helpers of a batch and the parallel loops of run_tasks
// (those run by a helper included) take their threads from it and give them
// back once joined. Work started inside other parallel work so gets what is
// left, often nothing, and then runs on its own thread instead of starting
// another full set.
#pragma once

#include <atomic>
#include <cstddef>

namespace quorvel {

class ThreadBudget {
 public:
  // Threads taken and not yet given back; gives them back when destroyed.
  class Grant {
   public:
    Grant(Grant&& other) noexcept;
    Grant& operator=(Grant&&) = delete;
    Grant(const Grant&) = delete;
    Grant& operator=(const Grant&) = delete;
    ~Grant();

    std::size_t count() const { return count_; }
    // Gives back all but `used` of them (threads that could not be started).
    void keep(std::size_t used);

   private:
    friend class ThreadBudget;
    Grant(ThreadBudget* budget, std::size_t count) : budget_(budget), count_(count) {}

    ThreadBudget* budget_;
    std::size_t count_;
  };

  explicit ThreadBudget(std::size_t threads) : free_(threads) {}
  ThreadBudget(const ThreadBudget&) = delete;
  ThreadBudget& operator=(const ThreadBudget&) = delete;

  // The process's: one thread per core it may use (cores::usable_cores),
  // beyond the threads that call into the engine. A forked child, which has
  // none of the threads its parent took, gets a full budget of its own.
  static ThreadBudget& shared();

  // Up to `wanted` threads; fewer, or none, while others hold the rest. Never waits.
  Grant take(std::size_t wanted);

  // The threads no grant holds now.
  std::size_t available() const { return free_.load(); }

 private:
  std::atomic<std::size_t> free_;
};

}  // namespace quorvel
