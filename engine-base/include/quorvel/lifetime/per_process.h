// A process-wide object of which each process has its own. A child made by
// fork() inherits its parent's objects without the threads that served them
// or were counted in them (worker threads, passes through a gate, threads
// taken from a budget), so it makes a fresh one on first use; the parent's
// stays in the child untouched, since destroying it there could wait for
// threads that do not exist. The one a process keeps is never destroyed (see
// immortal.h); one made by a thread that lost the race to make it first is.
// Processes are told apart by their fork generation, never by pid.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "quorvel/lifetime/fork_generation.h"

namespace quorvel {

// Use as a static: `static PerProcess<Pool> pools;`, then `pools.get(make)`.
// Objects that point at one keep that pointer rather than asking again, so
// what a forked child inherits goes back to the parent's object.
template <class T>
class PerProcess {
 public:
  constexpr PerProcess() = default;
  PerProcess(const PerProcess&) = delete;
  PerProcess& operator=(const PerProcess&) = delete;

  // The calling process's object; the first call in a process makes it with
  // `make()`, which returns a T. Costs one atomic load.
  template <class Make>
  T& get(Make&& make) {
    const std::uint64_t process = fork_generation();
    Entry* entry = current_.load(std::memory_order_acquire);
    while (entry == nullptr || entry->process != process) {
      auto made = std::make_unique<Entry>(process, make);
      if (current_.compare_exchange_strong(entry, made.get(), std::memory_order_acq_rel)) {
        return made.release()->object;  // never destroyed
      }
      // Another thread of this process made one first (entry now holds it).
    }
    return entry->object;
  }

 private:
  struct Entry {
    template <class Make>
    Entry(std::uint64_t owner, Make& make) : process(owner), object(make()) {}
    std::uint64_t process;  // the fork generation that made it
    T object;
  };

  std::atomic<Entry*> current_{nullptr};
};

}  // namespace quorvel
