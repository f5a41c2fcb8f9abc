#include "quorvel/types/poisonable_mutex.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "quorvel/types/allocation.h"
#include "quorvel/types/result.h"

namespace quorvel {
namespace {

template <class MutexType>
void panic_while_locked(MutexType& mutex, std::string_view model_id) {
  try {
    auto locked = mutex.lock(model_id);
    throw std::runtime_error("failure while holding the lock");
  } catch (const std::runtime_error&) {
  }
}

// The poison of a panic belongs to the model whose call panicked: its next
// call learns of it once; other models, and holders that serve no model's
// call, never do, before or after.
TEST(PoisonableMutexTest, APanicIsHeardByTheNextCallOfItsModelOnly) {
  PoisonableExclusiveMutex mutex;
  EXPECT_FALSE(mutex.lock("det").poisoned);
  panic_while_locked(mutex, "det");
  EXPECT_FALSE(mutex.lock("cls").poisoned);
  EXPECT_FALSE(mutex.lock().poisoned);
  EXPECT_TRUE(mutex.lock("det").poisoned);
  EXPECT_FALSE(mutex.lock("det").poisoned);
}

TEST(PoisonableMutexTest, EachModelsPanicIsHeardOnceEvenWhenItPanickedTwice) {
  PoisonableSharedMutex mutex;
  try {
    auto reader = mutex.lock_shared("det");
    throw std::runtime_error("reader failed");
  } catch (const std::runtime_error&) {
  }
  panic_while_locked(mutex, "cls");
  panic_while_locked(mutex, "cls");
  EXPECT_FALSE(mutex.lock_shared().poisoned);
  EXPECT_TRUE(mutex.lock_shared("cls").poisoned);
  EXPECT_FALSE(mutex.lock("cls").poisoned);
  EXPECT_TRUE(mutex.lock("det").poisoned);
  EXPECT_FALSE(mutex.lock_shared("det").poisoned);
}

TEST(PoisonableMutexTest, AHolderOfNoModelsCallLeavesNoPoison) {
  PoisonableExclusiveMutex mutex;
  panic_while_locked(mutex, "");
  EXPECT_FALSE(mutex.lock("det").poisoned);
}

TEST(PoisonableMutexTest, AGuardTakenDuringUnwindingOnlyPoisonsOnANewException) {
  PoisonableExclusiveMutex mutex;
  struct LocksInDestructor {
    PoisonableExclusiveMutex& mutex;
    ~LocksInDestructor() { auto locked = mutex.lock("det"); }
  };
  try {
    LocksInDestructor cleanup{mutex};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(mutex.lock("det").poisoned);
}

// Work run for a model's call that throws: a failed allocation leaves the
// mutex as a returned error would, anything else (a panic) makes the model's
// next call refused with the lock's text and its id, on exclusive and shared
// locks alike; another model's call in between runs.
TEST(PoisonableMutexTest, OnlyAPanicUnderRunIsRefusedToTheModelsNextCall) {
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
  const auto answer = [] { return Result<std::string>(std::string("ran")); };
  const std::string refused =
      "ONNX Runtime error: session lock poisoned: a call of model 'det' panicked; its next call runs again";
  const auto outcome = [](const Result<std::string>& result) { return result ? *result : result.error().display(); };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const std::string expected = test_case.poisons ? refused : "ran";
    const auto fail = [&]() -> Result<std::string> {
      test_case.fail();
      return std::string("unreached");
    };

    PoisonableExclusiveMutex exclusive;
    EXPECT_ANY_THROW((void)exclusive.with_call_lock("session lock poisoned", "det", fail));
    EXPECT_EQ(outcome(exclusive.with_call_lock("session lock poisoned", "cls", answer)), "ran");
    EXPECT_EQ(outcome(exclusive.with_call_lock("session lock poisoned", "det", answer)), expected);
    EXPECT_EQ(outcome(exclusive.with_call_lock("session lock poisoned", "det", answer)), "ran");

    PoisonableSharedMutex shared;
    EXPECT_ANY_THROW((void)shared.with_shared_call_lock("session lock poisoned", "det", fail));
    EXPECT_EQ(outcome(shared.with_shared_call_lock("session lock poisoned", "cls", answer)), "ran");
    EXPECT_EQ(shared.with_lock_shared([] { return 1; }), 1);
    EXPECT_EQ(outcome(shared.with_call_lock("session lock poisoned", "det", answer)), expected);
    EXPECT_EQ(outcome(shared.with_shared_call_lock("session lock poisoned", "det", answer)), "ran");
  }
}

}  // namespace
}  // namespace quorvel
