/*
 * Serves host blocks by exact capacity and keeps returned ones ordered by age. Callers round a
 * request with size_class, pass the result to take, and give the block back with that same
 * capacity, because matching and the byte total both rest on it.
 */
#include "block_cache.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <iterator>

namespace quorvel_standin {
namespace {

// Device allocations are aligned like the driver's.
constexpr std::size_t kAlignment = 256;

std::size_t round_up(std::size_t bytes, std::size_t step) { return (bytes + step - 1) / step * step; }

}  // namespace

void FreeDeleter::operator()(std::byte* bytes) const { std::free(bytes); }

std::size_t BlockCache::size_class(std::size_t bytes) {
  // For 5200 bytes, aligned is 5376, bit_floor gives 4096, the step is 1024 and the class 6144.
  const std::size_t aligned = round_up(bytes, kAlignment);
  // A quarter of the largest power of two not above the size, and never finer
  // than the alignment.
  const std::size_t step = std::max(kAlignment, std::bit_floor(aligned) / 4);
  return round_up(aligned, step);
}

HostBlock BlockCache::take(std::size_t capacity) {
  const auto same_class = [capacity](const CachedBlock& cached) { return cached.capacity == capacity; };
  const auto found = std::find_if(blocks_.rbegin(), blocks_.rend(), same_class);
  if (found == blocks_.rend()) return HostBlock(static_cast<std::byte*>(std::aligned_alloc(kAlignment, capacity)));
  HostBlock block = std::move(found->block);
  cached_bytes_ -= capacity;
  // base() of the next reverse iterator points at the found element itself, whose block is already
  // moved out.
  blocks_.erase(std::next(found).base());
  return block;
}

void BlockCache::give_back(HostBlock block, std::size_t capacity) {
  // A block larger than the whole cache is freed on return; queued, it would push out every cached
  // block.
  if (capacity > capacity_bytes_) return;
  blocks_.push_back({std::move(block), capacity});
  cached_bytes_ += capacity;
  std::size_t dropped = 0;
  while (cached_bytes_ > capacity_bytes_) {
    cached_bytes_ -= blocks_[dropped].capacity;
    ++dropped;
  }
  blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(dropped));
}

}  // namespace quorvel_standin
