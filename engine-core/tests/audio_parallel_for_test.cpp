/*
 * Checks that parallel_for runs each index once and returns after its tasks are done, even when
 * one of them throws.
 */
#include "quorvel/audio/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::audio {
namespace {

TEST(ParallelFor, RunsEveryIndexExactlyOnce) {
  // The counts cover no work, a single task, and one task more than parallel_width().
  for (const std::size_t count :
       {std::size_t{0}, std::size_t{1}, std::size_t{3}, parallel_width() + 1, std::size_t{5000}}) {
    // The counters are atomic because tasks may run on different threads.
    const auto runs = std::make_unique<std::atomic<int>[]>(count);
    parallel_for(count, [&](std::size_t index) { runs[index].fetch_add(1); });
    for (std::size_t index = 0; index < count; ++index) {
      ASSERT_EQ(runs[index].load(), 1) << "index " << index << " of " << count;
    }
  }
}

TEST(ParallelFor, RethrowsATasksExceptionOnTheCallingThreadOnceEveryThreadIsDone) {
  std::atomic<int> running{0};
  try {
    parallel_for(1000, [&](std::size_t index) {
      running.fetch_add(1);
      if (index == 10) {
        // The throwing task lowers the count itself, since the line after the branch is skipped.
        running.fetch_sub(1);
        throw std::runtime_error("task 10 failed");
      }
      running.fetch_sub(1);
    });
    // Reached when parallel_for returns normally, which would mean the exception was lost.
    ADD_FAILURE() << "the task's exception was swallowed";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "task 10 failed");
  }
  EXPECT_EQ(running.load(), 0);  // no task outlives the call
}

}  // namespace
}  // namespace quorvel::audio
