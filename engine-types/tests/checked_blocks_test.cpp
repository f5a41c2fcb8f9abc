/*
 * Runs block-wise helpers under a scripted stop and checks which items were handled and at what
 * point the stop question was put. Three of the five tests open a scope that answers "stop" at a
 * chosen ask, or never for nullopt. It has to be alive while the helper runs, because it both
 * answers the asks and counts or reports them. The lambdas record blocks, sizes or progress, and
 * these records are compared with the expected ones. The other two tests open no scope and look at
 * error passing and piece sizes.
 */
#include "quorvel/types/checked_blocks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quorvel/types/stop_scope.h"
#include "stop_at_ask.h"

namespace quorvel {
namespace {

TEST(ForEachCheckedBlock, AsksBeforeEveryBlockAndStopsAtTheAskThatSaysSo) {
  struct Case {
    std::string name;
    std::size_t count;
    std::size_t block;
    // Counted from 1; 0 means never and is turned into nullopt when the scope is built.
    std::size_t stop_at;
    // Half-open [first, end) ranges whose work is expected to run.
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    bool stopped;
  };
  // With 9 items in blocks of 3 the asks fall at 0, 3 and 6, so a stop at the third leaves [6, 9)
  // undone. The row without work sets a stop at ask 1, so its success shows that no ask was made.
  const Case cases[] = {
      {"whole blocks", 9, 3, 0, {{0, 3}, {3, 6}, {6, 9}}, false},
      {"a short last block", 7, 3, 0, {{0, 3}, {3, 6}, {6, 7}}, false},
      {"one block larger than the work", 2, 5, 0, {{0, 2}}, false},
      {"no work asks nothing", 0, 3, 1, {}, false},
      {"a stop at the first ask", 9, 3, 1, {}, true},
      {"a stop at the third ask", 9, 3, 3, {{0, 3}, {3, 6}}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    // How far the work had got at each ask.
    std::vector<std::size_t> asks;
    Result<void> outcome = ok();
    {
      // The callback reads the end of the last finished block, which shows that the ask precedes
      // the block's work and not just that the totals agree.
      const testing::ScopedStopAtAsk scope(c.stop_at == 0 ? std::nullopt : std::optional(c.stop_at),
                                           [&] { asks.push_back(blocks.empty() ? 0 : blocks.back().second); });
      outcome = for_each_checked_block(c.count, c.block,
                                       [&](std::size_t first, std::size_t end) { blocks.emplace_back(first, end); });
    }
    EXPECT_EQ(blocks, c.blocks) << c.name;
    EXPECT_EQ(!outcome, c.stopped) << c.name;
    if (c.stopped) {
      EXPECT_EQ(outcome.error(), stopped_error()) << c.name;
    }
    // One ask before each block, each made before the block's work.
    std::vector<std::size_t> expected_asks;
    // Blocks are contiguous, so each ask falls at the start of its block. A stopped run has one
    // more ask, whose block never ran: {0, 3}, {3, 6} and a stop give 0, 3, 6.
    for (const auto& [first, end] : c.blocks) expected_asks.push_back(first);
    if (c.stopped) expected_asks.push_back(c.blocks.empty() ? 0 : c.blocks.back().second);
    EXPECT_EQ(asks, expected_asks) << c.name;
  }
}

TEST(ForEachCheckedBlock, AFailedBlockEndsTheLoopWithItsError) {
  std::vector<std::size_t> firsts;
  const Result<void> outcome = for_each_checked_block(10, 2, [&](std::size_t first, std::size_t) -> Result<void> {
    firsts.push_back(first);
    // Ten items in blocks of 2 start at 0, 2, 4, 6 and 8. The error at 4 must keep 6 and 8 from
    // being visited.
    if (first == 4) return QuorvelEngineError::message("block 4 failed");
    return ok();
  });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), QuorvelEngineError::message("block 4 failed"));
  EXPECT_EQ(firsts, (std::vector<std::size_t>{0, 2, 4}));
}

TEST(CheckedBuffers, AreFilledABlockAtATimeAndStopBetweenBlocks) {
  // Five full blocks and a short one of 7 items make the six asks expected below; this needs a
  // block size of at least 7.
  const std::size_t count = 5 * kItemsPerStopCheck + 7;
  std::vector<float> source(count);
  // Values differ by position, so a block copied to a wrong offset would show, which the constant
  // fill cannot reveal.
  for (std::size_t index = 0; index < count; ++index) source[index] = static_cast<float>(index);
  struct Case {
    std::string name;
    // Deferred, so that the buffer is built inside whichever scope is open at the call.
    std::function<Result<std::vector<float>>()> make;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"filled", [&] { return checked_filled_vector<float>(count, 2.5f); }, std::vector<float>(count, 2.5f)},
      {"copied", [&] { return checked_copy(source); }, source},
  };
  for (const Case& c : cases) {
    {
      // Never stopped: every block is made, each after its ask.
      const testing::ScopedStopAtAsk scope(std::nullopt);
      const Result<std::vector<float>> made = c.make();
      ASSERT_TRUE(made) << c.name;
      EXPECT_EQ(*made, c.expected) << c.name;
      EXPECT_EQ(scope.asks(), 6u) << c.name;
    }
    {
      // Stopped at the third ask: no more blocks after it.
      const testing::ScopedStopAtAsk scope(3);
      const Result<std::vector<float>> made = c.make();
      ASSERT_FALSE(made) << c.name;
      EXPECT_EQ(made.error(), stopped_error()) << c.name;
      EXPECT_EQ(scope.asks(), 3u) << c.name;
    }
  }
}

TEST(ForEachCheckedSpan, HandsOverConsecutivePiecesOfAtMostOneBlock) {
  std::vector<int> values(2 * kItemsPerStopCheck + 1, 1);
  std::vector<std::size_t> sizes;
  // The pieces are views of the vector, so the additions land in it. The size is pushed first,
  // which makes the first piece add 1, the second 2 and the third 3.
  const Result<void> outcome = for_each_checked_span(std::span<int>(values), [&](std::span<int> piece) {
    sizes.push_back(piece.size());
    for (int& value : piece) value += static_cast<int>(sizes.size());
  });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{kItemsPerStopCheck, kItemsPerStopCheck, 1}));
  // Each element began at 1, so 2, 3 and 4 tell which piece it belonged to and that it was visited
  // once.
  EXPECT_EQ(values.front(), 2);
  EXPECT_EQ(values[kItemsPerStopCheck], 3);
  EXPECT_EQ(values.back(), 4);
}

// Units that come in runs of any length are asked about per block of units,
// not per run: a run of thousands is asked about all along, runs of one share
// their asks, and the asks keep coming until the stop.
TEST(CheckedUnits, AsksOncePerBlockOfUnitsHoweverTheyAreGrouped) {
  struct Case {
    std::string name;
    std::vector<std::size_t> runs;  // units of each run
    std::optional<std::size_t> stop_at;
    std::vector<std::size_t> asks;  // units done at each ask
    std::size_t done;
  };
  const Case cases[] = {
      {"one long run", {10}, std::nullopt, {0, 4, 8}, 10},
      {"runs of one share their asks", {1, 1, 1, 1, 1}, std::nullopt, {0, 4}, 5},
      {"runs across blocks", {3, 0, 6}, std::nullopt, {0, 4, 8}, 9},
      {"a stop at the third ask of a long run", {100}, 3, {0, 4, 8}, 8},
      {"a stop at the first ask", {5}, 1, {0}, 0},
  };
  for (const Case& c : cases) {
    std::size_t done = 0;
    std::vector<std::size_t> asks;
    bool stopped = false;
    {
      const testing::ScopedStopAtAsk scope(c.stop_at, [&] { asks.push_back(done); });
      // One counter serves all runs of a case. Creating it per run would start a new block, and so
      // a new ask, with every run.
      CheckedUnits units(4);
      for (const std::size_t run : c.runs) {
        for (std::size_t unit = 0; unit < run && !stopped; ++unit) {
          // A true answer means the coming unit must not be done. For runs of 3, 0 and 6 the asks
          // come at 0, 4 and 8 units, the last two inside the third run.
          stopped = units.stop_before_next();
          if (!stopped) ++done;
        }
      }
    }
    EXPECT_EQ(asks, c.asks) << c.name;
    EXPECT_EQ(done, c.done) << c.name;
    EXPECT_EQ(stopped, c.stop_at.has_value()) << c.name;
  }
}

}  // namespace
}  // namespace quorvel
