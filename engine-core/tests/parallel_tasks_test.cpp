#include "quorvel/core/parallel_tasks.h"

#include <algorithm>
#include <atomic>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quorvel/types/stop_scope.h"
#include "threads_alive.h"

namespace quorvel {
namespace {

// Counts the threads that took part through the scratch each one constructs.
struct CountedScratch {
  static inline std::atomic<int> made{0};
  CountedScratch() { ++made; }
};

// Budgets of no thread, one, three and seven, as a busy process or a pids
// limit may leave them: the outcome never depends on how many were granted.
constexpr std::size_t kBudgets[] = {0, 1, 3, 7};

TEST(ParallelTasks, EveryTaskRunsOnceOnAsManyThreadsAsTheBudgetGrants) {
  for (const std::size_t budget_threads : kBudgets) {
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}, std::size_t{64}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads wanted, " + std::to_string(budget_threads) + " in the budget");
      ThreadBudget budget(budget_threads);
      CountedScratch::made = 0;
      constexpr std::size_t kTasks = 1000;
      std::vector<std::atomic<int>> runs(kTasks);
      std::mutex ids_mutex;
      std::set<std::thread::id> ids;
      run_tasks<CountedScratch>(
          kTasks, threads,
          [&](std::size_t index, CountedScratch&) {
            ++runs[index];
            const std::lock_guard lock(ids_mutex);
            ids.insert(std::this_thread::get_id());
          },
          budget);
      for (std::size_t index = 0; index < kTasks; ++index) EXPECT_EQ(runs[index], 1) << "task " << index;
      // The calling thread, and at most one more per thread granted.
      const std::size_t most = 1 + std::min(threads - 1, budget_threads);
      EXPECT_LE(ids.size(), most);
      EXPECT_GE(CountedScratch::made, 1);
      EXPECT_LE(static_cast<std::size_t>(CountedScratch::made), most);
      EXPECT_EQ(budget.available(), budget_threads) << "threads not given back";
    }
  }
  // No task, no thread and no scratch.
  CountedScratch::made = 0;
  run_tasks<CountedScratch>(0, 8, [](std::size_t, CountedScratch&) { ADD_FAILURE() << "no task to run"; });
  EXPECT_EQ(CountedScratch::made, 0);
}

TEST(ParallelTasks, AFailingTaskReachesTheCallerAfterEveryOtherTaskRan) {
  for (const std::size_t budget_threads : kBudgets) {
    SCOPED_TRACE(std::to_string(budget_threads) + " threads in the budget");
    ThreadBudget budget(budget_threads);
    std::atomic<int> finished{0};
    try {
      run_tasks<int>(
          100, 4,
          [&](std::size_t index, int&) {
            if (index == 37) throw std::runtime_error("task 37 failed");
            ++finished;
          },
          budget);
      ADD_FAILURE() << "no failure reached the caller";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "task 37 failed");
    }
    EXPECT_EQ(finished, 99);
    EXPECT_EQ(budget.available(), budget_threads);
  }
}

// run_on_threads(threads, work, budget), the threads started for the call
// held until the calling thread's `work` has returned, so that they are all
// alive while it runs.
template <class Work>
void run_holding_started_threads(std::size_t threads, ThreadBudget& budget, const Work& work) {
  const std::thread::id caller = std::this_thread::get_id();
  std::latch caller_done(1);
  run_on_threads(
      threads,
      [&] {
        if (std::this_thread::get_id() == caller) {
          work();
          caller_done.count_down();
          return;
        }
        caller_done.wait();
        work();
      },
      budget);
}

// Parallel work inside parallel work takes its threads from the same budget:
// the inner call gets what the outer one left, so the process never holds
// more threads than the budget beside its calling thread. Every thread started
// is held until the measure, taken by the inner call's calling thread.
TEST(ParallelTasks, WorkInsideParallelWorkSharesItsBudget) {
  for (const std::size_t budget_threads : kBudgets) {
    SCOPED_TRACE(std::to_string(budget_threads) + " threads in the budget");
    ThreadBudget budget(budget_threads);
    const std::size_t before = testing::threads_alive();
    const std::thread::id caller = std::this_thread::get_id();
    std::size_t alive = 0;
    run_holding_started_threads(8, budget, [&] {
      if (std::this_thread::get_id() != caller) return;
      run_holding_started_threads(8, budget, [&] {
        if (std::this_thread::get_id() == caller) alive = testing::threads_alive();
      });
    });
    EXPECT_LE(alive, before + budget_threads);
    EXPECT_EQ(budget.available(), budget_threads);
  }
}

TEST(ParallelTasks, TheThreadsStartedStopWithTheCallersScope) {
  ThreadBudget budget(3);
  std::stop_source stop;
  const StopScope scope(stop.get_token());
  std::mutex tokens_mutex;
  std::vector<std::stop_token> tokens;
  run_holding_started_threads(4, budget, [&] {
    const std::lock_guard lock(tokens_mutex);
    tokens.push_back(current_stop_token());
  });
  ASSERT_GE(tokens.size(), 2u) << "no thread could be started";
  for (const std::stop_token& token : tokens) EXPECT_FALSE(token.stop_requested());
  stop.request_stop();
  for (const std::stop_token& token : tokens) EXPECT_TRUE(token.stop_requested());
}

}  // namespace
}  // namespace quorvel
