/*
 * Exercises stop_requested, which asks the stop scopes open on the calling thread, innermost
 * first, until one says stop. Scopes get their answer from a check function or from a stop token,
 * and closing one brings back the scope around it. The tests count calls of the checks to show
 * when an answer is remembered, when the interval holds a check back, and how a token carries the
 * stop to another thread.
 */
#include "quorvel/types/stop_scope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stop_token>
#include <thread>

#include "stop_at_ask.h"

namespace quorvel {
namespace {

// Starts as true, so a false result can only come from the new thread; join makes its write
// visible before the return.
bool asked_on_another_thread() {
  bool asked = true;
  std::thread([&] { asked = stop_requested(); }).join();
  return asked;
}

TEST(StopScope, ScopesNestAndStayOnTheirThread) {
  EXPECT_FALSE(stop_requested());
  {
    const testing::ScopedStopAtAsk outer(2);
    EXPECT_FALSE(stop_requested());
    {
      const testing::ScopedStopAtAsk inner(std::nullopt);
      // The inner check says go on; the outer one, asked second, says stop.
      EXPECT_TRUE(stop_requested());
      EXPECT_EQ(inner.asks(), 1u);
      EXPECT_EQ(outer.asks(), 2u);
      EXPECT_FALSE(asked_on_another_thread());
      // A stopped scope answers without calling any check again.
      EXPECT_TRUE(stop_requested());
      EXPECT_EQ(inner.asks(), 1u);
    }
    // The outer scope reached its second ask inside the inner block, so it is still stopped and
    // its count stays at 2.
    EXPECT_TRUE(stop_requested());
    EXPECT_EQ(outer.asks(), 2u);
  }
  EXPECT_FALSE(stop_requested());
}

TEST(StopScope, TheTokenOfAScopeStopsWhenItsCheckSaysSo) {
  const testing::ScopedStopAtAsk check(1);
  const std::stop_token token = current_stop_token();
  // Reading the token does not call the check. The token turns only once stop_requested has asked
  // the check and got a yes.
  EXPECT_FALSE(token.stop_requested());
  EXPECT_TRUE(stop_requested());
  EXPECT_TRUE(token.stop_requested());
  // A thread started for the work follows it.
  bool helper_stopped = false;
  std::thread([&] {
    // A new thread begins without scopes, so the token has to be handed over and opened as a scope
    // there.
    const StopScope scope(token);
    helper_stopped = stop_requested();
  }).join();
  EXPECT_TRUE(helper_stopped);
}

TEST(StopScope, ATokenScopeStopsWhenItsTokenOrAnOuterScopeAsks) {
  std::stop_source source;
  {
    const StopScope scope(source.get_token());
    EXPECT_FALSE(stop_requested());
    source.request_stop();
    EXPECT_TRUE(stop_requested());
  }
  const testing::ScopedStopAtAsk outer(1);
  // The source is a temporary and is gone after this line, so this token can no longer be stopped.
  // The yes below must come from the outer check.
  const StopScope inner((std::stop_source().get_token()));
  EXPECT_TRUE(stop_requested());
  EXPECT_EQ(outer.asks(), 1u);
}

TEST(StopScope, ACheckIsCalledAtTheFirstAskThenAtMostOncePerInterval) {
  int calls = 0;
  bool stop = false;
  const StopCheck check = [&] {
    ++calls;
    return stop;
  };
  // With an hour between calls, the 1000 asks below share the first answer, and the change of stop
  // goes unnoticed until check_stop_at_next_ask.
  const StopScope scope(check, std::chrono::hours(1));
  for (int ask = 0; ask < 1000; ++ask) EXPECT_FALSE(stop_requested());
  EXPECT_EQ(calls, 1);
  stop = true;
  EXPECT_FALSE(stop_requested());
  EXPECT_EQ(calls, 1);
  // Unless the caller says its check has news.
  check_stop_at_next_ask();
  EXPECT_TRUE(stop_requested());
  EXPECT_EQ(calls, 2);
}

TEST(StopScope, ACheckThatAsksAgainIsNotCalledFromItself) {
  int calls = 0;
  const StopCheck check = [&] {
    ++calls;
    return stop_requested();
  };
  // A zero interval rules out the time limit as the reason for the single call: the ask made
  // inside the check is answered false without entering the check again, which would otherwise
  // recurse without end.
  const StopScope scope(check, std::chrono::steady_clock::duration::zero());
  EXPECT_FALSE(stop_requested());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace quorvel
