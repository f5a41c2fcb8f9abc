#include "quorvel/lifetime/per_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

// Counts its live instances, so that a test sees every object made and dropped.
struct Tracked {
  explicit Tracked(std::atomic<int>& live) : live_count(&live) { ++*live_count; }
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;
  ~Tracked() { --*live_count; }

  std::atomic<int>* live_count;
  int value = 0;
};

TEST(PerProcess, ThreadsAskingAtOnceShareOneObject) {
  static std::atomic<int> live{0};
  static PerProcess<Tracked> cell;
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  std::vector<Tracked*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int index = 0; index < kThreads; ++index) {
    threads.emplace_back([&, index] {
      start.arrive_and_wait();
      seen[index] = &cell.get([] { return Tracked(live); });
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (Tracked* object : seen) EXPECT_EQ(object, seen.front());
  EXPECT_EQ(live.load(), 1);  // objects made by threads that lost the race are dropped
}

TEST(PerProcess, AForkedChildMakesItsOwnAndLeavesTheParentsAlone) {
  static std::atomic<int> live{0};
  static PerProcess<Tracked> cell;
  const auto make = [] { return Tracked(live); };
  Tracked& parents = cell.get(make);
  parents.value = 5;

  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    Tracked& childs = cell.get(make);
    // Exit status: which expectation failed, if any.
    if (&childs == &parents) _exit(1);
    if (childs.value != 0 || parents.value != 5) _exit(2);
    if (&cell.get(make) != &childs) _exit(3);
    if (live.load() != 2) _exit(4);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(&cell.get(make), &parents);
  EXPECT_EQ(live.load(), 1);
}

}  // namespace
}  // namespace quorvel
