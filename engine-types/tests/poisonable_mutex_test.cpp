#include "quorvel/types/poisonable_mutex.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvel {
namespace {

template <class MutexType>
void throw_while_locked(MutexType& mutex) {
  try {
    auto locked = mutex.lock();
    throw std::runtime_error("failure while holding the lock");
  } catch (const std::runtime_error&) {
  }
}

TEST(PoisonableMutexTest, UnwindingThroughAGuardPoisonsTheMutex) {
  PoisonableExclusiveMutex mutex;
  {
    auto locked = mutex.lock();
    EXPECT_FALSE(locked.poisoned);
  }
  EXPECT_FALSE(mutex.is_poisoned());
  throw_while_locked(mutex);
  EXPECT_TRUE(mutex.is_poisoned());
  auto relocked = mutex.lock();
  EXPECT_TRUE(relocked.poisoned);
}

TEST(PoisonableMutexTest, SharedGuardsPoisonToo) {
  PoisonableSharedMutex mutex;
  {
    auto reader_a = mutex.lock_shared();
    auto reader_b = mutex.lock_shared();
    EXPECT_FALSE(reader_b.poisoned);
  }
  try {
    auto reader = mutex.lock_shared();
    throw std::runtime_error("reader failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(mutex.lock().poisoned);
}

TEST(PoisonableMutexTest, AGuardTakenDuringUnwindingOnlyPoisonsOnANewException) {
  PoisonableExclusiveMutex mutex;
  struct LocksInDestructor {
    PoisonableExclusiveMutex& mutex;
    ~LocksInDestructor() { auto locked = mutex.lock(); }
  };
  try {
    LocksInDestructor cleanup{mutex};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.is_poisoned());
}

}  // namespace
}  // namespace quorvel
