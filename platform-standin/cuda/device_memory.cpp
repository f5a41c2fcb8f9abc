/*
 * Hands out host blocks as device addresses and records each under its start address in one table
 * guarded by a mutex. Allocation checks the cap, then takes a block of the rounded size from the
 * cache; freeing reverses both steps. Range checks search the same table to tell device addresses
 * from host ones.
 */
#include "device_memory.h"

#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string_view>

#include "block_cache.h"
#include "quorvel/lifetime/fork_held_mutex.h"
#include "quorvel/lifetime/immortal.h"

namespace quorvel_standin {
namespace {

constexpr std::size_t kDefaultCapBytes = std::size_t{8} << 30;
// Enough for the working set of a few large photos (a 17.9 MP decode is 54 MB)
// and their tensors; freed blocks beyond it go back to the host.
constexpr std::size_t kCachedBytes = std::size_t{512} << 20;

// `bytes` is the requested size, used for the cap and for bounds; `padded_bytes` is the block's
// real capacity, which the cache needs back unchanged.
struct Allocation {
  HostBlock storage;
  std::size_t bytes;
  std::size_t padded_bytes;
};

struct AllocationTable {
  // Held for table work only, so a forked child never finds it held.
  quorvel::ForkHeldMutex mutex;
  // Ordered by start address, which the search in check_device_range depends on.
  std::map<CUdeviceptr, Allocation> allocations;
  std::size_t allocated_bytes = 0;
  // Cached blocks do not count towards allocated_bytes, so the cap limits live allocations and not
  // the host memory held.
  BlockCache freed_blocks{kCachedBytes};
};

AllocationTable& table() {
  static quorvel::Immortal<AllocationTable> instance;
  return *instance;
}

std::size_t memory_cap() {
  const char* value = std::getenv("QUORVEL_STANDIN_DEVICE_MEMORY_BYTES");
  if (value == nullptr) return kDefaultCapBytes;
  const std::string_view text(value);
  std::size_t cap = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), cap);
  return error == std::errc() && end == text.data() + text.size() ? cap : kDefaultCapBytes;
}

}  // namespace

CUresult allocate_device_memory(CUdeviceptr* pointer, std::size_t bytes) {
  if (pointer == nullptr || bytes == 0) return CUDA_ERROR_INVALID_VALUE;
  AllocationTable& allocations = table();
  const std::lock_guard lock(allocations.mutex);
  const std::size_t cap = memory_cap();
  // Written as a subtraction because adding a huge `bytes` could overflow. The first test keeps
  // that subtraction from wrapping if the cap, read afresh each time, has dropped below what is in
  // use.
  if (allocations.allocated_bytes > cap || bytes > cap - allocations.allocated_bytes) return CUDA_ERROR_OUT_OF_MEMORY;
  const std::size_t padded = BlockCache::size_class(bytes);
  HostBlock storage = allocations.freed_blocks.take(padded);
  if (!storage) return CUDA_ERROR_OUT_OF_MEMORY;
  // Taken before the move below, which leaves `storage` empty.
  const auto address = reinterpret_cast<CUdeviceptr>(storage.get());
  allocations.allocations.emplace(address, Allocation{std::move(storage), bytes, padded});
  allocations.allocated_bytes += bytes;
  *pointer = address;
  return CUDA_SUCCESS;
}

CUresult free_device_memory(CUdeviceptr pointer) {
  AllocationTable& allocations = table();
  const std::lock_guard lock(allocations.mutex);
  const auto found = allocations.allocations.find(pointer);
  if (found == allocations.allocations.end()) return CUDA_ERROR_INVALID_VALUE;
  Allocation& allocation = found->second;
  allocations.allocated_bytes -= allocation.bytes;
  allocations.freed_blocks.give_back(std::move(allocation.storage), allocation.padded_bytes);
  allocations.allocations.erase(found);
  return CUDA_SUCCESS;
}

CUresult check_device_range(CUdeviceptr address, std::size_t bytes) {
  if (address == 0) return CUDA_ERROR_INVALID_VALUE;
  if (bytes == 0) return CUDA_SUCCESS;
  AllocationTable& allocations = table();
  const std::lock_guard lock(allocations.mutex);
  // The candidate is the last allocation starting at or below the address. For 1000 bytes padded
  // to 1024, offset 900 allows 100 bytes but not 101, offset 1010 is refused as padding, and
  // offset 1024 counts as host memory.
  auto after = allocations.allocations.upper_bound(address);
  if (after == allocations.allocations.begin()) return CUDA_SUCCESS;
  const auto& [base, allocation] = *std::prev(after);
  const CUdeviceptr offset = address - base;
  // The alignment padding belongs to the allocation: a range starting there is
  // a device range too, and out of bounds.
  if (offset >= allocation.padded_bytes) return CUDA_SUCCESS;
  if (offset >= allocation.bytes) return CUDA_ERROR_INVALID_VALUE;
  return bytes <= allocation.bytes - offset ? CUDA_SUCCESS : CUDA_ERROR_INVALID_VALUE;
}

}  // namespace quorvel_standin
