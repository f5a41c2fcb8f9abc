#include "quorvel/types/poisonable_mutex.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "quorvel/types/allocation.h"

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
  EXPECT_TRUE(mutex.lock().poisoned);
  // The holder that learned of the panic took the poison: later ones find the mutex whole.
  EXPECT_FALSE(mutex.lock().poisoned);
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

// Work run under a guard that throws: a failed allocation leaves the mutex as
// a returned error would, anything else (a panic) poisons it, on exclusive
// and shared locks alike.
TEST(PoisonableMutexTest, OnlyAPanicUnderRunPoisons) {
  const struct {
    const char* name;
    std::function<void()> fail;
    bool poisons;
  } cases[] = {
      {"a library's bad_alloc", [] { throw std::bad_alloc(); }, false},
      {"a sized buffer past memory", [] { (void)sized_vector<double>(std::size_t{1} << 61); }, false},
      {"a length no vector holds", [] { throw std::length_error("vector"); }, false},
      {"a panic", [] { throw std::runtime_error("bug"); }, true},
      {"a panic of no std type", [] { throw 7; }, true},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    PoisonableExclusiveMutex exclusive;
    EXPECT_ANY_THROW(exclusive.with_lock([&](bool) { test_case.fail(); }));
    EXPECT_EQ(exclusive.lock().poisoned, test_case.poisons);

    PoisonableSharedMutex shared;
    EXPECT_ANY_THROW(shared.with_lock_shared([&](bool) { test_case.fail(); }));
    EXPECT_ANY_THROW(shared.with_lock([&](bool) { test_case.fail(); }));
    EXPECT_EQ(shared.with_lock_shared([](bool poisoned) { return poisoned; }), test_case.poisons);
  }
}

}  // namespace
}  // namespace quorvel
