// The rank order of audio scores: descending in the IEEE 754 total order of
// 32-bit floats (+0.0 above -0.0, NaN at the ends by sign), equal scores by
// the smaller index.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quorvel::audio {

// A signed integer that orders like the float in the IEEE 754 total order.
constexpr std::int32_t total_order_key(float value) {
  const auto bits = std::bit_cast<std::int32_t>(value);
  // Negative values order backwards as integers: flip every bit but the sign.
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// True when (score, index) ranks strictly before (other_score, other_index).
constexpr bool ranks_before(float score, std::size_t index, float other_score, std::size_t other_index) {
  const std::int32_t key = total_order_key(score);
  const std::int32_t other_key = total_order_key(other_score);
  if (key != other_key) return key > other_key;
  return index < other_index;
}

// Stable sort of `items` by `score_of(item)`, highest first in the total
// order; items given in index order therefore break ties by index.
template <class T, class ScoreOf>
void sort_by_score_descending(std::vector<T>& items, ScoreOf score_of) {
  std::stable_sort(items.begin(), items.end(), [&](const T& left, const T& right) {
    return total_order_key(score_of(left)) > total_order_key(score_of(right));
  });
}

}  // namespace quorvel::audio
