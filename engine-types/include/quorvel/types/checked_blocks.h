// Work that grows with an input, done a bounded block at a time with an ask
// of the thread's stop scope (stop_scope.h) before each block, so that a stop
// is heard within one block of work whatever the input's size.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "quorvel/types/allocation.h"
#include "quorvel/types/result.h"
#include "quorvel/types/stop_scope.h"

namespace quorvel {

// Items per block of simple work on each (a few nanoseconds an item, a
// quarter of a MiB of floats): well under a millisecond a block.
inline constexpr std::size_t kItemsPerStopCheck = std::size_t{1} << 16;

// Calls `work(first, end)` on the blocks [first, end) of at most `block`
// items that cover [0, count) in order, each after an ask; stopped_error()
// once one says stop. `work` returns void, or a Result<void> whose error ends
// the loop and is returned.
template <class Work>
Result<void> for_each_checked_block(std::size_t count, std::size_t block, Work&& work) {
  for (std::size_t first = 0; first < count; first += block) {
    if (stop_requested()) return stopped_error();
    const std::size_t end = first + std::min(block, count - first);
    if constexpr (std::is_void_v<std::invoke_result_t<Work&, std::size_t, std::size_t>>) {
      work(first, end);
    } else {
      if (Result<void> done = work(first, end); !done) return done;
    }
  }
  return ok();
}

// Asks the thread's stop scope before the first unit of some work and then
// before every `block`-th, for work whose units come in runs of any length
// (the rows of results of one detection or of millions): a stop is heard
// within one block of units however they are grouped.
class CheckedUnits {
 public:
  explicit CheckedUnits(std::size_t block) : block_(block) {}

  // Before one more unit: true when the ask due now says stop.
  bool stop_before_next() {
    if (until_ask_ == 0) {
      if (stop_requested()) return true;
      until_ask_ = block_;
    }
    --until_ask_;
    return false;
  }

 private:
  std::size_t block_;
  std::size_t until_ask_ = 0;  // units left before the next ask
};

// Calls `work(block)` on the consecutive pieces of `values` of at most
// kItemsPerStopCheck items, in order, each after an ask; stopped_error() once
// one says stop.
template <class T, class Work>
Result<void> for_each_checked_span(std::span<T> values, Work&& work) {
  return for_each_checked_block(values.size(), kItemsPerStopCheck, [&](std::size_t first, std::size_t end) {
    return work(values.subspan(first, end - first));
  });
}

// `count` copies of `value`, as sized_vector makes them but reserved and then
// filled a checked block at a time: a buffer as large as an input is not
// filled before the stop is asked. Throws AllocationFailure like it.
template <class T>
Result<std::vector<T>> checked_filled_vector(std::size_t count, const T& value = T()) {
  std::vector<T> values = reserved_vector<T>(count);
  if (Result<void> filled = for_each_checked_block(count, kItemsPerStopCheck,
                                                   [&](std::size_t, std::size_t end) { values.resize(end, value); });
      !filled) {
    return std::move(filled).error();
  }
  return values;
}

// A copy of `source`, made a checked block at a time. Throws AllocationFailure
// like sized_vector.
template <class T>
Result<std::vector<T>> checked_copy(const std::vector<T>& source) {
  std::vector<T> copy = reserved_vector<T>(source.size());
  if (Result<void> copied = for_each_checked_block(source.size(), kItemsPerStopCheck,
                                                   [&](std::size_t first, std::size_t end) {
                                                     copy.insert(copy.end(), source.data() + first,
                                                                 source.data() + end);
                                                   });
      !copied) {
    return std::move(copied).error();
  }
  return copy;
}

}  // namespace quorvel
