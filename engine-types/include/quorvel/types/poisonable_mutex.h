// A mutex that marks itself poisoned when a guard is released during stack
// unwinding, so later users learn that the data it guards may be half-updated.
// Locking always succeeds; the caller decides what a poisoned lock means
// (report "<name> lock poisoned", or log and use on).
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "quorvel/types/logging.h"

namespace quorvel {

template <class Mutex>
class PoisonableMutex {
 public:
  // Holds one std lock; poisons the mutex if destroyed while an exception
  // unwinds. The events its thread logs meanwhile are sent once it is released.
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

   private:
    LogsHeldUnderLock logs_held_;  // ends after lock_
    StdLock lock_;
    std::atomic<bool>* poisoned_;
    int exceptions_at_lock_;
  };

  template <class StdLock>
  struct Locked {
    Guard<StdLock> guard;
    bool poisoned;  // the mutex was poisoned before this lock was taken
  };

  Locked<std::unique_lock<Mutex>> lock() {
    std::unique_lock lock(mutex_);
    const bool was_poisoned = poisoned_.load();
    return {Guard<std::unique_lock<Mutex>>(std::move(lock), poisoned_), was_poisoned};
  }

  Locked<std::shared_lock<Mutex>> lock_shared() requires requires(Mutex& m) { m.lock_shared(); }
  {
    std::shared_lock lock(mutex_);
    const bool was_poisoned = poisoned_.load();
    return {Guard<std::shared_lock<Mutex>>(std::move(lock), poisoned_), was_poisoned};
  }

  bool is_poisoned() const { return poisoned_.load(); }

 private:
  Mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

using PoisonableExclusiveMutex = PoisonableMutex<std::mutex>;
using PoisonableSharedMutex = PoisonableMutex<std::shared_mutex>;

}  // namespace quorvel
