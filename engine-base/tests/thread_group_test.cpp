#include "quorvel/cores/thread_group.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <latch>
#include <optional>

namespace quorvel::cores {
namespace {

// A child forked while a group's threads wait (as a progress callback inside
// a batch forks) unwinds through the group, which must let the parent's
// threads go untouched: joining them there ends the child.
TEST(ThreadGroup, AChildForkedWhileItsThreadsRunDropsThemUntouched) {
  std::latch release(1);
  std::optional<ThreadGroup> group(std::in_place);
  for (int started = 0; started < 4; ++started) ASSERT_FALSE(group->start([&release] { release.wait(); }));
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    group.reset();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  release.count_down();
  group.reset();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

}  // namespace
}  // namespace quorvel::cores
