// A mutex that marks itself poisoned when a guard is released while an
// unexpected exception unwinds (a panic), so later users learn that the data
// it guards may be half-updated. Memory that runs out is expected: the work
// under a guard runs through `run`, and a failed allocation unwinding out of
// it releases the mutex unpoisoned, since the engine swaps a buffer in only
// once it is made. Locking always succeeds; the poison lasts for one holder:
// the next lock learns of it and clears it, and that holder rebuilds what the
// mutex guards or refuses, naming it, or logs and uses on. The state the
// engine keeps under these mutexes (sessions and decoders changed only by
// library calls that do not throw, maps and caches of strong exception
// safety) stays whole, so the holders after it use it again.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "quorvel/types/allocation.h"
#include "quorvel/types/logging.h"

namespace quorvel {

template <class Mutex>
class PoisonableMutex {
 public:
  // Holds one std lock; poisons the mutex if destroyed while an exception
  // unwinds that `run` did not recognise as a failed allocation. The events
  // its thread logs meanwhile are sent once it is released.
  template <class StdLock>
  class Guard {
   public:
    Guard(StdLock lock, std::atomic<bool>& poisoned)
        : lock_(std::move(lock)), poisoned_(&poisoned), exceptions_at_lock_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_) poisoned_->store(true);
    }

    // `work()` under this guard. A failed allocation that escapes it
    // releases the mutex on its way out, unpoisoned; any other exception
    // leaves the guard to poison it.
    template <class Work>
    decltype(auto) run(Work&& work) {
      try {
        return std::forward<Work>(work)();
      } catch (...) {
        if (handling_allocation_failure()) lock_.unlock();
        throw;
      }
    }

   private:
    LogsHeldUnderLock logs_held_;  // ends after lock_
    StdLock lock_;
    std::atomic<bool>* poisoned_;
    int exceptions_at_lock_;
  };

  template <class StdLock>
  struct Locked {
    Guard<StdLock> guard;
    bool poisoned;  // a panic poisoned the mutex since the last lock was taken
  };

  Locked<std::unique_lock<Mutex>> lock() {
    std::unique_lock lock(mutex_);
    const bool was_poisoned = poisoned_.exchange(false);
    return {Guard<std::unique_lock<Mutex>>(std::move(lock), poisoned_), was_poisoned};
  }

  Locked<std::shared_lock<Mutex>> lock_shared() requires requires(Mutex& m) { m.lock_shared(); }
  {
    std::shared_lock lock(mutex_);
    const bool was_poisoned = poisoned_.exchange(false);
    return {Guard<std::shared_lock<Mutex>>(std::move(lock), poisoned_), was_poisoned};
  }

  // `work(poisoned)` under the lock (`with_lock_shared`: a shared one), run
  // by the guard's `run`; `poisoned` as in Locked.
  template <class Work>
  decltype(auto) with_lock(Work&& work) {
    auto locked = lock();
    return locked.guard.run([&]() -> decltype(auto) { return std::forward<Work>(work)(locked.poisoned); });
  }

  template <class Work>
  decltype(auto) with_lock_shared(Work&& work) requires requires(Mutex& m) {
    m.lock_shared();
  }
  {
    auto locked = lock_shared();
    return locked.guard.run([&]() -> decltype(auto) { return std::forward<Work>(work)(locked.poisoned); });
  }

  bool is_poisoned() const { return poisoned_.load(); }

 private:
  Mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// The refusal of a model's first call after one of its calls panicked under
// the lock `lock_text` names: "ONNX Runtime error: {lock_text}: a call of
// model '{model_id}' panicked; its next call runs again".
inline QuorvelEngineError panicked_call_error(std::string_view lock_text, std::string_view model_id) {
  return QuorvelEngineError::ort(std::string(lock_text) + ": a call of model '" + std::string(model_id) +
                                 "' panicked; its next call runs again");
}

using PoisonableExclusiveMutex = PoisonableMutex<std::mutex>;
using PoisonableSharedMutex = PoisonableMutex<std::shared_mutex>;

}  // namespace quorvel
