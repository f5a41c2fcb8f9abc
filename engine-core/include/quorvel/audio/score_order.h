// The order of audio scores: descending in the IEEE 754 total order of 32-bit
// floats (so -0 ranks below +0 and NaN by its sign and payload), equal scores
// keeping their earlier position.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace quorvel::audio {

// A signed key that orders floats as the IEEE 754 total order does.
inline std::int32_t total_order_key(float value) {
  const auto bits = std::bit_cast<std::int32_t>(value);
  return bits < 0 ? bits ^ INT32_MAX : bits;
}

// Stable sort of `items` by `score_of(item)`, highest first in the total
// order. Items given in index order therefore break ties by index.
template <class T, class ScoreOf>
void sort_by_score_descending(std::vector<T>& items, ScoreOf score_of) {
  std::stable_sort(items.begin(), items.end(), [&](const T& left, const T& right) {
    return total_order_key(score_of(left)) > total_order_key(score_of(right));
  });
}

}  // namespace quorvel::audio
