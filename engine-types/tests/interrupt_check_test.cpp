/*
 * Checks that an interrupt question goes to the newest open scope of the asking thread, falls back
 * to the outer one when that closes, and is answered false without any.
 */
#include "quorvel/types/interrupt_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "interrupt_at_ask.h"

namespace quorvel {
namespace {

TEST(InterruptCheck, TheInnermostLoanOfTheAskingThreadAnswers) {
  EXPECT_FALSE(interrupt_requested());
  {
    const testing::ScopedInterruptAtAsk outer(1);
    EXPECT_TRUE(interrupt_requested());
    {
      const testing::ScopedInterruptAtAsk inner(std::nullopt);
      EXPECT_FALSE(interrupt_requested());
      EXPECT_EQ(inner.asks(), 1u);
      // Starts as true, so false can only come from the other thread.
      bool asked_elsewhere = true;
      std::thread([&] { asked_elsewhere = interrupt_requested(); }).join();
      EXPECT_FALSE(asked_elsewhere);
      EXPECT_EQ(inner.asks(), 1u);
    }
    // The outer scope still says yes at its second ask.
    EXPECT_TRUE(interrupt_requested());
    EXPECT_EQ(outer.asks(), 2u);
  }
  EXPECT_FALSE(interrupt_requested());
}

}  // namespace
}  // namespace quorvel
