// Memory that runs out inside memory_net: one text for every failure, the
// size when it is known, the subject in front when one is named.
#include "quorvel/types/allocation.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "quorvel/types/result.h"

namespace quorvel {
namespace {

// Successes and failures share one table because both are turned into a string before they are
// compared.
TEST(MemoryNet, EveryFailedAllocationIsOneText) {
  struct Case {
    const char* name;
    // Empty for the rows that name no subject; otherwise the text expected in front of the first
    // colon.
    std::optional<std::string_view> subject;
    std::function<Result<int>()> work;
    std::string outcome;
  };
  // 2^61 doubles of 8 bytes need 2^64 bytes, one more than a 64-bit size can hold. The row expects
  // 2^64 - 1, the largest such size, and not a product wrapped to 0. bad_alloc and length_error
  // carry no byte count, so their rows expect the wording for an unknown number.
  const Case cases[] = {
      {"a known size", std::nullopt, []() -> Result<int> { throw AllocationFailure(4096); },
       "out of memory: 4096 bytes could not be allocated"},
      {"a sized vector past memory", std::nullopt,
       []() -> Result<int> { return static_cast<int>(sized_vector<double>(std::size_t{1} << 61).size()); },
       "out of memory: 18446744073709551615 bytes could not be allocated"},
      {"a library's bad_alloc", std::nullopt, []() -> Result<int> { throw std::bad_alloc(); },
       "out of memory: an unknown number of bytes could not be allocated"},
      {"a length no vector holds", std::nullopt, []() -> Result<int> { throw std::length_error("vector"); },
       "out of memory: an unknown number of bytes could not be allocated"},
      {"a file's known size", "/data/photo.jpg", []() -> Result<int> { throw AllocationFailure(12); },
       "/data/photo.jpg: out of memory: 12 bytes could not be allocated"},
      {"a file's unknown size", "/data/photo.jpg", []() -> Result<int> { throw std::bad_alloc(); },
       "/data/photo.jpg: out of memory: an unknown number of bytes could not be allocated"},
      {"work that succeeds", "/data/photo.jpg", []() -> Result<int> { return 7; }, "7"},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const Result<int> outcome = memory_net(test_case.subject, test_case.work);
    EXPECT_EQ(outcome ? std::to_string(*outcome) : outcome.error().display(), test_case.outcome);
  }
}

TEST(MemoryNet, OtherExceptionsPassThrough) {
  // runtime_error is neither of the standard exceptions handled above, so it must leave memory_net
  // as thrown and not as a Result. The cast drops a return value that is of no use here.
  EXPECT_THROW((void)memory_net(std::nullopt, []() -> Result<int> { throw std::runtime_error("not memory"); }),
               std::runtime_error);
}

}  // namespace
}  // namespace quorvel
