#include "quorvel/lifetime/per_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <latch>
#include <string>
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

// The exit status of `child` once it has ended; 255 when it did not exit.
int exit_status_of(pid_t child) {
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 255;
  return WEXITSTATUS(status);
}

// Exit statuses of the processes below.
constexpr int kSkipped = 77;  // no pid namespace could be made or steered (not root)
constexpr int kSetUpFailed = 70;
constexpr int kTookAncestorsObject = 1;

// In a pid namespace of its own: pid 2 makes the object and forks; once pid 2
// has exited and been reaped, its child forks a process that is given pid 2.
// Returns the exit status of the process that got pid 2 again.
[[noreturn]] void reuse_an_ancestors_pid(PerProcess<Tracked>& cell, std::atomic<int>& live) {
  if (unshare(CLONE_NEWPID) != 0) _exit(kSkipped);
  const pid_t init = fork();  // pid 1 of the namespace
  if (init == -1) _exit(kSetUpFailed);
  if (init != 0) _exit(exit_status_of(init));
  int ancestor_gone[2];
  if (pipe(ancestor_gone) != 0) _exit(kSetUpFailed);
  const auto make = [&live] { return Tracked(live); };
  const pid_t ancestor = fork();
  if (ancestor == -1) _exit(kSetUpFailed);
  if (ancestor == 0) {
    Tracked& ancestors = cell.get(make);
    ancestors.value = 5;
    const pid_t ancestor_pid = getpid();
    const pid_t heir = fork();
    if (heir == -1) _exit(kSetUpFailed);
    if (heir == 0) {
      char gone = 0;
      if (read(ancestor_gone[0], &gone, 1) != 1) _exit(kSetUpFailed);
      // The namespace's own last pid (the file is per pid namespace): the
      // next process made in it gets the ancestor's pid.
      const int last_pid = open("/proc/sys/kernel/ns_last_pid", O_WRONLY);
      const std::string one_below = std::to_string(ancestor_pid - 1);
      if (last_pid < 0 || write(last_pid, one_below.data(), one_below.size()) < 0) _exit(kSkipped);
      close(last_pid);
      const pid_t reuser = fork();
      if (reuser == -1) _exit(kSetUpFailed);
      if (reuser == 0) {
        if (getpid() != ancestor_pid) _exit(kSetUpFailed);
        _exit(&cell.get(make) == &ancestors || cell.get(make).value != 0 ? kTookAncestorsObject : 0);
      }
      _exit(exit_status_of(reuser));
    }
    _exit(0);
  }
  if (exit_status_of(ancestor) != 0) _exit(kSetUpFailed);
  // Reaped: its pid is free. Its child, now ours as the namespace's init, may go on.
  if (write(ancestor_gone[1], "x", 1) != 1) _exit(kSetUpFailed);
  int status = 0;
  if (wait(&status) == -1 || !WIFEXITED(status)) _exit(kSetUpFailed);
  _exit(WEXITSTATUS(status));
}

TEST(PerProcess, AProcessGivenAnExitedAncestorsPidMakesItsOwn) {
  static std::atomic<int> live{0};
  static PerProcess<Tracked> cell;
  const pid_t helper = fork();
  ASSERT_NE(helper, -1);
  // The namespace is made in a helper, so this process's later forks stay in its own.
  if (helper == 0) reuse_an_ancestors_pid(cell, live);
  const int status = exit_status_of(helper);
  if (status == kSkipped) GTEST_SKIP() << "needs root, to make a pid namespace and choose a pid in it";
  EXPECT_EQ(status, 0);
}

}  // namespace
}  // namespace quorvel
