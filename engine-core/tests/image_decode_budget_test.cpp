// The process's decode budget: decodes that fit run together, one that does
// not waits for those admitted to end, one larger than the budget runs alone,
// waiters are admitted in the order they asked, a wait hears its stop scope,
// a thread that holds a picture is never made to wait, and a forked child
// has a budget of its own. Threads are ordered by latches and by the count
// of waiters the budget reports, never by time.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "quorvel/core/image/decode_budget.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel::image {
namespace {

// Returns once `count` callers wait in `budget`'s line.
void await_waiters(const DecodeBudget& budget, std::size_t count) {
  while (budget.waiting() != count) std::this_thread::yield();
}

// Admits `bytes` of `budget` on a thread of its own, which counts down
// `admitted` and then holds the ticket until `release` counts down.
class Admission {
 public:
  Admission(DecodeBudget& budget, std::uint64_t bytes)
      : thread_([this, &budget, bytes] {
          Result<DecodeBudget::Ticket> ticket = budget.admit(bytes);
          admitted_.count_down();
          release_.wait();
        }) {}
  ~Admission() {
    release_.count_down();
    thread_.join();
  }
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;

  void await_admitted() { admitted_.wait(); }
  bool admitted() { return admitted_.try_wait(); }
  void release() { release_.count_down(); }

 private:
  std::latch admitted_{1};
  std::latch release_{1};
  std::thread thread_;
};

TEST(DecodeBudget, DecodesThatFitRunTogetherAndOthersWaitForThemToEnd) {
  DecodeBudget budget(100);
  Result<DecodeBudget::Ticket> first = budget.admit(40);
  std::optional<Result<DecodeBudget::Ticket>> second(budget.admit(60));  // fits beside the first: no wait
  ASSERT_TRUE(first && *second);
  EXPECT_EQ(budget.reserved(), 100u);

  Admission third(budget, 30);
  await_waiters(budget, 1);
  EXPECT_FALSE(third.admitted());
  second.reset();  // 40 + 30 fit
  third.await_admitted();
  EXPECT_EQ(budget.reserved(), 70u);
}

TEST(DecodeBudget, ADecodeLargerThanTheBudgetRunsAlone) {
  DecodeBudget budget(100);
  std::optional<Result<DecodeBudget::Ticket>> small(budget.admit(10));
  Admission large(budget, 150);
  await_waiters(budget, 1);
  EXPECT_FALSE(large.admitted());
  small.reset();
  large.await_admitted();  // alone, past the budget
  EXPECT_EQ(budget.reserved(), 150u);

  Admission next(budget, 1);
  await_waiters(budget, 1);
  EXPECT_FALSE(next.admitted());
  large.release();
  next.await_admitted();
}

// A large decode is not passed by small ones that would fit beside what is
// held: they wait behind it.
TEST(DecodeBudget, WaitersAreAdmittedInTheOrderTheyAsked) {
  DecodeBudget budget(100);
  std::optional<Result<DecodeBudget::Ticket>> held(budget.admit(60));
  Admission large(budget, 60);
  await_waiters(budget, 1);
  Admission small(budget, 30);
  await_waiters(budget, 2);
  EXPECT_FALSE(small.admitted());
  held.reset();
  large.await_admitted();
  small.await_admitted();  // 60 + 30 fit
  EXPECT_EQ(budget.reserved(), 90u);
}

// A stopped batch or a Ctrl-C ends the wait with the stop's error, and the
// caller leaves the line: the one behind it is admitted when it fits.
TEST(DecodeBudget, AWaitEndsWhenItsStopScopeAsks) {
  DecodeBudget budget(100);
  std::optional<Result<DecodeBudget::Ticket>> held(budget.admit(100));
  std::stop_source stop;
  std::optional<std::string> waited;
  std::thread stopped([&] {
    const StopScope scope(stop.get_token());
    const Result<DecodeBudget::Ticket> ticket = budget.admit(50);
    waited = ticket ? "admitted" : ticket.error().display();
  });
  await_waiters(budget, 1);
  Admission behind(budget, 50);
  await_waiters(budget, 2);
  stop.request_stop();
  stopped.join();
  EXPECT_EQ(waited, stopped_error().display());
  EXPECT_FALSE(behind.admitted());
  held.reset();
  behind.await_admitted();
  EXPECT_EQ(budget.reserved(), 50u);
}

// A scope keeps the decoded picture's part of a ticket until it ends; the
// decoder's working memory goes back at once, and everything without a
// scope. A thread holding a picture asks again (a pipeline's second decode)
// and is admitted at once, past what others hold: were it to wait, two such
// threads could wait for each other for ever.
TEST(DecodeBudget, AScopeKeepsThePictureAndItsThreadIsNeverMadeToWait) {
  DecodeBudget& budget = DecodeBudget::shared();
  ASSERT_EQ(budget.reserved(), 0u);
  {
    Result<DecodeBudget::Ticket> unscoped = admit_decode(300);
    ASSERT_TRUE(unscoped);
    hold_picture(std::move(*unscoped), 100);
    EXPECT_EQ(budget.reserved(), 0u);
  }
  {
    const HeldDecodes held;
    Result<DecodeBudget::Ticket> first = admit_decode(300);
    ASSERT_TRUE(first);
    hold_picture(std::move(*first), 100);
    EXPECT_EQ(budget.reserved(), 100u);

    Admission full(budget, kDecodeBudgetBytes - 100);  // fills the rest of the budget
    full.await_admitted();
    Result<DecodeBudget::Ticket> second = admit_decode(kDecodeBudgetBytes);
    ASSERT_TRUE(second);
    hold_picture(std::move(*second), 50);
    EXPECT_EQ(budget.reserved(), kDecodeBudgetBytes + 50);
  }
  EXPECT_EQ(budget.reserved(), 0u);
}

// A child forked while the parent's budget is full admits at once from a
// budget of its own, and drops the inherited ticket without touching the
// parent's.
TEST(DecodeBudget, AForkedChildHasABudgetOfItsOwn) {
  DecodeBudget& parents = DecodeBudget::shared();
  std::optional<DecodeBudget::Ticket> inherited = parents.admit_now(kDecodeBudgetBytes);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    inherited.reset();
    Result<DecodeBudget::Ticket> own = admit_decode(kDecodeBudgetBytes);
    // Exit status: which expectation failed, if any.
    if (!own) _exit(1);
    if (&DecodeBudget::shared() == &parents) _exit(2);
    if (parents.reserved() != kDecodeBudgetBytes) _exit(3);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(parents.reserved(), kDecodeBudgetBytes);
  inherited.reset();
  EXPECT_EQ(parents.reserved(), 0u);
}

}  // namespace
}  // namespace quorvel::image
