#include "quorvel/cores/thread_group.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <latch>
#include <optional>
#include <system_error>

#include "address_space_limit.h"
#include "quorvel/cores/thread_local_blocks.h"

namespace quorvel::cores {
namespace {

// A thread the group starts has the thread-local block of every library
// added with claim_in_every_thread before its body runs, or does not run: the
// C library would end the process at the block's first use when its memory
// cannot be had. Each row runs in a child of its own, since an added library
// stays added (and its 64 MiB block is claimed by every thread started after).
TEST(ThreadGroup, AThreadHasItsLibrariesThreadLocalBlocksBeforeItsBodyOrDoesNotStart) {
  struct Case {
    const char* name;
    bool limited;  // the child keeps too little address space for the block
  };
  const Case cases[] = {{"memory for the block", false}, {"no memory for the block", true}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_EXIT(
        {
          void* library = dlopen(QUORVEL_LARGE_THREAD_LOCAL, RTLD_NOW | RTLD_LOCAL);
          if (library == nullptr) std::exit(2);
          claim_in_every_thread(dlsym(library, "quorvel_large_thread_local_block"));
          // A thread's stack and its claim's bookkeeping fit; the 64 MiB block does not.
          if (test.limited) testing::limit_address_space(std::size_t{24} << 20);
          bool block_before_body = false;
          bool body_ran = false;
          ThreadGroup threads(1);
          const std::error_code refused = threads.start([&] {
            body_ran = true;
            void* block = nullptr;
            block_before_body = dlinfo(library, RTLD_DI_TLS_DATA, &block) == 0 && block != nullptr;
          });
          const std::size_t started = threads.size();
          threads.join();
          const bool expected = test.limited ? refused == std::errc::not_enough_memory && started == 0 && !body_ran
                                             : !refused && started == 1 && body_ran && block_before_body;
          std::exit(expected ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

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
