#include "kth_smallest.h"

#include <algorithm>
#include <array>
#include <bit>
#include <memory>

#include "quorvel/types/checked_blocks.h"

namespace quorvel::audio {
namespace {

constexpr std::uint32_t kSignBit = 0x80000000u;
constexpr std::size_t kBuckets = std::size_t{1} << 16;

// A key per value, ordered as the values are: the sign bit set for
// non-negative values, every bit flipped for negative ones.
std::uint32_t order_key(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return (bits & kSignBit) != 0 ? ~bits : bits | kSignBit;
}

float value_of(std::uint32_t key) { return std::bit_cast<float>((key & kSignBit) != 0 ? key & ~kSignBit : ~key); }

}  // namespace

Result<float> kth_smallest(std::span<const std::span<const float>> rows, std::uint64_t k) {
  // The key's high half first, then its low half among the values of the
  // chosen high half: the bucket where the k-th value lies, each time.
  const auto counts = std::make_unique<std::array<std::uint64_t, kBuckets>>();
  std::uint32_t key = 0;
  for (const bool high_half : {true, false}) {
    counts->fill(0);
    for (const std::span<const float> row : rows) {
      if (auto counted = for_each_checked_span(row,
                                               [&](std::span<const float> block) {
                                                 for (const float value : block) {
                                                   const std::uint32_t own = order_key(value);
                                                   if (high_half) {
                                                     ++(*counts)[own >> 16];
                                                   } else if ((own >> 16) == key) {
                                                     ++(*counts)[own & 0xFFFFu];
                                                   }
                                                 }
                                               });
          !counted) {
        return std::move(counted).error();
      }
    }
    std::uint32_t bucket = 0;
    while (k > (*counts)[bucket]) k -= (*counts)[bucket++];
    key = high_half ? bucket : key << 16 | bucket;
  }
  return value_of(key);
}

}  // namespace quorvel::audio
