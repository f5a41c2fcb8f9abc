// The batch road when memory runs out on a helper between its first stages:
// what a helper does outside a first stage (hand the input over, claim the
// next one) allocates nothing, so nothing there can throw on a thread whose
// exception would end the process. Allocations fail on demand, on the
// thread that asks for it only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "quorvel/core/thread_budget.h"
#include "quorvel/gpu/requests/decode_ahead.h"
#include "thread_allocation_failures.h"

namespace {

// Allocations this thread may still make before they fail; none fail while nullopt.
thread_local std::optional<std::size_t> allocations_left;

}  // namespace

void quorvel::testing::fail_allocations_after(std::optional<std::size_t> allowed) { allocations_left = allowed; }

void* operator new(std::size_t size) {
  if (allocations_left) {
    if (*allocations_left == 0) throw std::bad_alloc();
    --*allocations_left;
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

// The pair of operator new above: GCC cannot tell that its memory comes from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }

void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace quorvel::testing {
namespace {

struct Decoded {
  std::size_t index;
  std::size_t peak_bytes() const { return 0; }
  std::size_t held_bytes() const { return 0; }
};

// Each first stage on a helper leaves its thread unable to allocate until the
// helper's next first stage begins: every claim and hand-over of the batch
// but each helper's first claim runs so.
TEST(DecodeAheadAllocationTest, AHelperAllocatesNothingBetweenItsFirstStages) {
  constexpr std::size_t kCount = 40;
  ThreadBudget budget(3);
  std::vector<std::size_t> reported;
  requests::run_decode_ahead(
      kCount,
      [](std::size_t index, requests::AheadHelper helper) -> Result<Decoded> {
        fail_allocations_after(std::nullopt);
        Result<Decoded> decoded = Decoded{index};
        if (helper) fail_allocations_after(0);
        return decoded;
      },
      [](const Decoded& decoded) -> Result<std::size_t> { return decoded.index; },
      [&](std::size_t index, Result<std::size_t> outcome) {
        EXPECT_EQ(outcome.value(), index);
        reported.push_back(index);
        return true;
      },
      {3, requests::kAheadByteBudget, 4}, budget);
  std::vector<std::size_t> expected(kCount);
  for (std::size_t index = 0; index < kCount; ++index) expected[index] = index;
  EXPECT_EQ(reported, expected);
}

}  // namespace
}  // namespace quorvel::testing
