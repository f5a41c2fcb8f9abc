// Freed device blocks kept for reuse, as GPU runtimes keep theirs: a fresh
// host allocation above glibc's mmap threshold faults in every page again,
// which costs far more than the copy or kernel that uses the block.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace quorvel_standin {

struct FreeDeleter {
  void operator()(std::byte* bytes) const;
};

using HostBlock = std::unique_ptr<std::byte, FreeDeleter>;

// Not thread-safe: the allocation table's mutex guards it.
class BlockCache {
 public:
  explicit BlockCache(std::size_t capacity_bytes) : capacity_bytes_(capacity_bytes) {}

  // The capacity a request of `bytes` is served with: a multiple of the
  // alignment, rounded up to one of four steps per power of two, so blocks of
  // nearly the same size share a class and at most a quarter is wasted. The
  // classes are coarse at every size: uploads whose length follows the input
  // (a recording's samples) would otherwise each leave a block of a class of
  // their own behind, and the cache would grow with every new length.
  static std::size_t size_class(std::size_t bytes);

  // A block of exactly `capacity` bytes (a size class), reused when one is
  // cached, else freshly allocated; null when the host is out of memory.
  // Reused blocks keep their old contents.
  HostBlock take(std::size_t capacity);

  // Keeps `block` of `capacity` bytes for reuse, dropping the oldest cached
  // blocks beyond the cache's capacity.
  void give_back(HostBlock block, std::size_t capacity);

 private:
  struct CachedBlock {
    HostBlock block;
    std::size_t capacity;
  };

  std::size_t capacity_bytes_;
  std::size_t cached_bytes_ = 0;
  // Oldest first; the most recently freed block of a class is reused first,
  // while its pages are still warm.
  std::vector<CachedBlock> blocks_;
};

}  // namespace quorvel_standin
