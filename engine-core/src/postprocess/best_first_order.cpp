#include "quorvel/core/postprocess/best_first_order.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quorvel::postprocess {
namespace {

// Stable bottom-up merge sort of order[begin, end) by descending key; the
// right-hand entry is taken first only when its key is strictly greater.
// Precondition: no key in the range is NaN.
void merge_sort_descending(std::vector<std::size_t>& order, std::vector<std::size_t>& scratch,
                           std::span<const float> keys, std::size_t begin, std::size_t end) {
  const std::size_t length = end - begin;
  for (std::size_t width = 1; width < length; width *= 2) {
    for (std::size_t low = begin; low < end; low += std::min(2 * width, end - low)) {
      const std::size_t middle = low + std::min(width, end - low);
      const std::size_t high = middle + std::min(width, end - middle);
      std::size_t left = low;
      std::size_t right = middle;
      std::size_t out = low;
      while (left < middle && right < high) {
        scratch[out++] = keys[order[right]] > keys[order[left]] ? order[right++] : order[left++];
      }
      while (left < middle) scratch[out++] = order[left++];
      while (right < high) scratch[out++] = order[right++];
    }
    std::copy(scratch.begin() + static_cast<std::ptrdiff_t>(begin), scratch.begin() + static_cast<std::ptrdiff_t>(end),
              order.begin() + static_cast<std::ptrdiff_t>(begin));
  }
}

}  // namespace

std::vector<std::size_t> best_first_permutation(std::span<const float> keys) {
  std::vector<std::size_t> order(keys.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::vector<std::size_t> scratch(keys.size());

  // A NaN entry is "equal" to its neighbours, so nothing ever moves past it:
  // it keeps its position and splits the list into independent stretches.
  std::size_t stretch_begin = 0;
  for (std::size_t position = 0; position <= keys.size(); ++position) {
    if (position == keys.size() || std::isnan(keys[position])) {
      merge_sort_descending(order, scratch, keys, stretch_begin, position);
      stretch_begin = position + 1;
    }
  }
  return order;
}

}  // namespace quorvel::postprocess
