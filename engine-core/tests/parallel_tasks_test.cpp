#include "quorvel/core/parallel_tasks.h"

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Counts the threads that took part through the scratch each one constructs.
struct CountedScratch {
  static inline std::atomic<int> made{0};
  CountedScratch() { ++made; }
  int tasks = 0;
};

TEST(ParallelTasks, EveryTaskRunsOnceWithOneScratchPerThread) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{4}, std::size_t{64}}) {
    CountedScratch::made = 0;
    constexpr std::size_t kTasks = 1000;
    std::vector<std::atomic<int>> runs(kTasks);
    std::mutex ids_mutex;
    std::set<std::thread::id> ids;
    run_tasks<CountedScratch>(kTasks, threads, [&](std::size_t index, CountedScratch& scratch) {
      ++runs[index];
      ++scratch.tasks;
      const std::lock_guard lock(ids_mutex);
      ids.insert(std::this_thread::get_id());
    });
    for (std::size_t index = 0; index < kTasks; ++index) EXPECT_EQ(runs[index], 1) << "task " << index;
    EXPECT_LE(ids.size(), threads);
    EXPECT_EQ(static_cast<std::size_t>(CountedScratch::made), std::min(threads, kTasks));
  }
  // No task, no thread and no scratch.
  CountedScratch::made = 0;
  run_tasks<CountedScratch>(0, 8, [](std::size_t, CountedScratch&) { ADD_FAILURE() << "no task to run"; });
  EXPECT_EQ(CountedScratch::made, 0);
}

TEST(ParallelTasks, AFailingTaskReachesTheCallerAfterTheOthersFinished) {
  std::atomic<int> finished{0};
  const auto run = [&] {
    run_tasks<int>(100, 4, [&](std::size_t index, int&) {
      if (index == 37) throw std::runtime_error("task 37 failed");
      ++finished;
    });
  };
  EXPECT_THROW(
      {
        try {
          run();
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "task 37 failed");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_EQ(finished, 99);
}

}  // namespace
}  // namespace quorvel
