// A mutex of process-wide state that a forked child never finds held. fork()
// copies the memory as it stands but only the forking thread: a mutex another
// thread held at that moment stays held in the child for ever, and the
// child's first use of the state would wait on it. So the forking thread takes
// every ForkHeldMutex just before the fork (a pthread_atfork prepare handler)
// and releases them in the parent and in the child right after, as allocators
// do with their locks.
//
// That is safe because of the one rule its holders keep: a thread holding a
// ForkHeldMutex waits for nothing but its own short work. It takes no other
// lock of its kind (so the order the prepare handler takes them in does not
// matter), never waits for the interpreter lock (which os.fork holds while it
// forks) or for another thread, calls no code of the program, and makes or
// destroys no ForkHeldMutex. The forking thread must hold none.
//
// The list of live mutexes has a lock of its own, taken first before a fork
// and released last after it. Each library including this header keeps its
// own list and handlers (or shares them where the loader merges inline
// variables); a thread holds at most one mutex of any list, so the lists'
// handlers may run in any order too.
#pragma once

#include <pthread.h>

#include <cstdlib>
#include <mutex>

#include "quorvel/lifetime/immortal.h"

namespace quorvel {

class ForkHeldMutex;

namespace detail {

// The live ForkHeldMutexes, linked through the mutexes themselves.
class ForkHeldMutexes {
 public:
  static ForkHeldMutexes& instance() {
    static Immortal<ForkHeldMutexes> mutexes;
    return *mutexes;
  }

  ForkHeldMutexes() {
    // Fails only when a few bytes cannot be allocated; a child could then
    // hang on any of these locks, so the process ends instead.
    if (pthread_atfork(hold_all, release_all, release_all) != 0) std::abort();
  }

  inline void add(ForkHeldMutex& mutex) noexcept;
  inline void remove(ForkHeldMutex& mutex) noexcept;

 private:
  static inline void hold_all() noexcept;
  static inline void release_all() noexcept;

  std::mutex list_mutex_;
  ForkHeldMutex* first_ = nullptr;  // guarded by list_mutex_
};

}  // namespace detail

// A std::mutex in use (BasicLockable and Lockable, so std::lock_guard and
// std::unique_lock take it), for state that lives until the process ends or
// at least as long as any thread may use it.
class ForkHeldMutex {
 public:
  ForkHeldMutex() noexcept { detail::ForkHeldMutexes::instance().add(*this); }
  ~ForkHeldMutex() { detail::ForkHeldMutexes::instance().remove(*this); }
  ForkHeldMutex(const ForkHeldMutex&) = delete;
  ForkHeldMutex& operator=(const ForkHeldMutex&) = delete;

  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  friend class detail::ForkHeldMutexes;

  std::mutex mutex_;
  ForkHeldMutex* previous_ = nullptr;  // neighbours in the list, guarded by its lock
  ForkHeldMutex* next_ = nullptr;
};

namespace detail {

void ForkHeldMutexes::add(ForkHeldMutex& mutex) noexcept {
  const std::lock_guard lock(list_mutex_);
  mutex.next_ = first_;
  if (first_ != nullptr) first_->previous_ = &mutex;
  first_ = &mutex;
}

void ForkHeldMutexes::remove(ForkHeldMutex& mutex) noexcept {
  const std::lock_guard lock(list_mutex_);
  if (mutex.previous_ != nullptr) mutex.previous_->next_ = mutex.next_;
  if (mutex.next_ != nullptr) mutex.next_->previous_ = mutex.previous_;
  if (first_ == &mutex) first_ = mutex.next_;
}

void ForkHeldMutexes::hold_all() noexcept {
  ForkHeldMutexes& mutexes = instance();
  mutexes.list_mutex_.lock();
  for (ForkHeldMutex* mutex = mutexes.first_; mutex != nullptr; mutex = mutex->next_) mutex->mutex_.lock();
}

// In the parent and in the child alike; the forking thread, which took them,
// is the one releasing them.
void ForkHeldMutexes::release_all() noexcept {
  ForkHeldMutexes& mutexes = instance();
  for (ForkHeldMutex* mutex = mutexes.first_; mutex != nullptr; mutex = mutex->next_) mutex->mutex_.unlock();
  mutexes.list_mutex_.unlock();
}

}  // namespace detail
}  // namespace quorvel
