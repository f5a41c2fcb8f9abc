// The best-first order of detections and classifications: a stable sort by a
// float key, descending, in which an entry moves ahead of another only when
// its key is strictly greater. NaN compares as equal to everything, which is
// not a strict weak ordering, so the standard sorts cannot be used: a NaN
// entry stays where it is and nothing moves past it, and the stretches
// between NaN entries are merge-sorted on their own.
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

namespace quorvel::postprocess {

// The positions of `keys` in best-first order.
std::vector<std::size_t> best_first_permutation(std::span<const float> keys);

// Reorders `items` best first by `key(item)`, a float.
template <class T, class KeyOf>
void sort_best_first(std::vector<T>& items, KeyOf key_of) {
  std::vector<float> keys;
  keys.reserve(items.size());
  for (const T& item : items) keys.push_back(key_of(item));

  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (std::size_t position : best_first_permutation(keys)) sorted.push_back(std::move(items[position]));
  items = std::move(sorted);
}

}  // namespace quorvel::postprocess
