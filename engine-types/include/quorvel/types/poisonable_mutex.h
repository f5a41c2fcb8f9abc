// A mutex that remembers which model's call panicked while holding it (an
// unexpected exception unwinding through a guard), so that the model's next
// call learns of it. Memory that runs out is expected: the work under a guard
// runs through `run`, and a failed allocation unwinding out of it releases the
// mutex unpoisoned, since the engine allocates what it changes before it
// changes anything. Locking always succeeds. A panic's poison belongs to the
// model whose call panicked and lasts for one of its calls: the model's next
// call that takes the mutex learns of it, clears it and refuses, naming the
// model; other models' calls, lookups and background workers never see it.
// The state the engine keeps under these mutexes (sessions and decoders
// changed only by library calls that do not throw, maps and caches of strong
// exception safety) stays whole, so every holder uses it again.
#pragma once

#include <algorithm>
#include <exception>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "quorvel/types/allocation.h"
#include "quorvel/types/logging.h"
#include "quorvel/types/result.h"

namespace quorvel {

// The refusal of a model's first call after one of its calls panicked under
// the lock `lock_text` names: "ONNX Runtime error: {lock_text}: a call of
// model '{model_id}' panicked; its next call runs again".
inline QuorvelEngineError panicked_call_error(std::string_view lock_text, std::string_view model_id) {
  return QuorvelEngineError::ort(std::string(lock_text) + ": a call of model '" + std::string(model_id) +
                                 "' panicked; its next call runs again");
}

template <class Mutex>
class PoisonableMutex {
  // The model ids a panic was recorded for: one node per id, made before the
  // lock was taken, so that recording it while unwinding allocates nothing.
  using PanicRecords = std::list<std::string>;

 public:
  // Holds one std lock; records a panic of its model's call if destroyed
  // while an exception unwinds that `run` did not recognise as a failed
  // allocation. The events its thread logs meanwhile are sent once it is
  // released.
  template <class StdLock>
  class Guard {
   public:
    Guard(StdLock lock, PoisonableMutex& mutex, PanicRecords caller)
        : lock_(std::move(lock)),
          mutex_(&mutex),
          caller_(std::move(caller)),
          exceptions_at_lock_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_lock_) mutex_->record_panic(caller_);
    }

    // `work()` under this guard. A failed allocation that escapes it
    // releases the mutex on its way out, unpoisoned; any other exception
    // leaves the guard to record the panic.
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
    PoisonableMutex* mutex_;
    PanicRecords caller_;  // the model whose call holds the lock; empty for none
    int exceptions_at_lock_;
  };

  template <class StdLock>
  struct Locked {
    Guard<StdLock> guard;
    bool poisoned;  // a call of the locking model panicked under the mutex since its last lock
  };

  // The lock for a call of model `model_id`, which learns of its own model's
  // panic; none (empty) for a holder that serves no model's call (a lookup, a
  // background worker, a teardown), which neither learns of a panic nor
  // leaves one.
  Locked<std::unique_lock<Mutex>> lock(std::string_view model_id = {}) {
    PanicRecords caller = record_for(model_id);
    std::unique_lock lock(mutex_);
    const bool panicked = take_panic(model_id);
    return {Guard<std::unique_lock<Mutex>>(std::move(lock), *this, std::move(caller)), panicked};
  }

  Locked<std::shared_lock<Mutex>> lock_shared(std::string_view model_id = {}) requires requires(Mutex& m) {
    m.lock_shared();
  }
  {
    PanicRecords caller = record_for(model_id);
    std::shared_lock lock(mutex_);
    const bool panicked = take_panic(model_id);
    return {Guard<std::shared_lock<Mutex>>(std::move(lock), *this, std::move(caller)), panicked};
  }

  // `work()` under the lock (`with_lock_shared`: a shared one), run by the
  // guard's `run`, for a holder that serves no model's call.
  template <class Work>
  decltype(auto) with_lock(Work&& work) {
    auto locked = lock();
    return locked.guard.run(std::forward<Work>(work));
  }

  template <class Work>
  decltype(auto) with_lock_shared(Work&& work) requires requires(Mutex& m) {
    m.lock_shared();
  }
  {
    auto locked = lock_shared();
    return locked.guard.run(std::forward<Work>(work));
  }

  // `work()`, a Result, for a call of model `model_id` under the lock
  // (`with_shared_call_lock`: a shared one). Error: panicked_call_error(
  // `lock_text`, `model_id`) instead, for the model's first call after one of
  // its calls panicked under the mutex.
  template <class Work>
  auto with_call_lock(std::string_view lock_text, std::string_view model_id, Work&& work) -> decltype(work()) {
    auto locked = lock(model_id);
    return locked.guard.run([&]() -> decltype(work()) {
      if (locked.poisoned) return panicked_call_error(lock_text, model_id);
      return std::forward<Work>(work)();
    });
  }

  template <class Work>
  auto with_shared_call_lock(std::string_view lock_text, std::string_view model_id, Work&& work)
      -> decltype(work()) requires requires(Mutex& m) {
    m.lock_shared();
  }
  {
    auto locked = lock_shared(model_id);
    return locked.guard.run([&]() -> decltype(work()) {
      if (locked.poisoned) return panicked_call_error(lock_text, model_id);
      return std::forward<Work>(work)();
    });
  }

 private:
  static PanicRecords record_for(std::string_view model_id) {
    PanicRecords record;
    if (!model_id.empty()) record.emplace_back(model_id);
    return record;
  }

  bool take_panic(std::string_view model_id) {
    if (model_id.empty()) return false;
    const std::lock_guard lock(records_mutex_);
    const auto found = std::find(panicked_.begin(), panicked_.end(), model_id);
    if (found == panicked_.end()) return false;
    panicked_.erase(found);
    return true;
  }

  // Moves the caller's node into the records (a model's panics count once);
  // allocates nothing.
  void record_panic(PanicRecords& caller) noexcept {
    if (caller.empty()) return;
    const std::lock_guard lock(records_mutex_);
    if (std::find(panicked_.begin(), panicked_.end(), caller.front()) != panicked_.end()) return;
    panicked_.splice(panicked_.end(), caller);
  }

  Mutex mutex_;
  mutable std::mutex records_mutex_;  // guards panicked_; held for list operations only
  PanicRecords panicked_;
};

using PoisonableExclusiveMutex = PoisonableMutex<std::mutex>;
using PoisonableSharedMutex = PoisonableMutex<std::shared_mutex>;

}  // namespace quorvel
