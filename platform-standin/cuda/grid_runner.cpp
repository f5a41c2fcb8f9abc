#include "grid_runner.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fiber_stack.h"
#include "sanitizer_fiber.h"
#include "worker_pool.h"

namespace quorvel_standin {

thread_local constinit KernelCoordinates kernel_coordinates{};

namespace {

// Cooperative threads are fibers on the worker that runs the block: a barrier
// is a switch back to the block's scheduler, so a block of 256 threads costs
// 256 small stacks and no OS threads or locks. Stacks are kept per worker and
// reused from block to block.
constexpr std::size_t kFiberStackBytes = 64 * 1024;

// A cooperative thread's stack and its ThreadSanitizer record, reused together
// (making a record costs ThreadSanitizer most of a megabyte and a global lock).
struct FiberSlot {
  std::unique_ptr<std::byte[]> stack;
  OwnedSanitizerFiber sanitizer_fiber;
};

struct Fiber {
  void* stack_pointer;
  bool finished;
  void* sanitizer_fiber;  // owned by its slot
};

struct CooperativeBlock {
  void* scheduler_stack_pointer = nullptr;
  void* scheduler_sanitizer_fiber = nullptr;
  std::vector<Fiber> fibers;
  const BoundKernel* kernel = nullptr;
  std::size_t current = 0;
};

thread_local CooperativeBlock* active_block = nullptr;
thread_local std::vector<FiberSlot> fiber_slots;

Uint3 thread_index(std::size_t linear, const Uint3& block) {
  return {static_cast<unsigned int>(linear % block.x), static_cast<unsigned int>(linear / block.x % block.y),
          static_cast<unsigned int>(linear / block.x / block.y)};
}

std::size_t thread_count(const Uint3& block) { return static_cast<std::size_t>(block.x) * block.y * block.z; }

// Left without returning, so an instrumented entry would stay on the reused
// ThreadSanitizer record's call stack, one more with every block.
[[noreturn, gnu::no_sanitize("thread")]] void fiber_main() {
  CooperativeBlock& block = *active_block;
  block.kernel->run_thread();
  Fiber& fiber = block.fibers[block.current];
  fiber.finished = true;
  // A finished fiber is never resumed.
  enter_sanitizer_fiber(block.scheduler_sanitizer_fiber);
  quorvel_standin_switch_stack(&fiber.stack_pointer, block.scheduler_stack_pointer);
  std::abort();
}

void run_cooperative_block(const BoundKernel& kernel, const Uint3& block_dim) {
  const std::size_t threads = thread_count(block_dim);
  while (fiber_slots.size() < threads) {
    fiber_slots.push_back({std::make_unique_for_overwrite<std::byte[]>(kFiberStackBytes), create_sanitizer_fiber()});
  }
  CooperativeBlock block;
  block.kernel = &kernel;
  block.scheduler_sanitizer_fiber = current_sanitizer_fiber();
  block.fibers.resize(threads);
  for (std::size_t index = 0; index < threads; ++index) {
    FiberSlot& slot = fiber_slots[index];
    block.fibers[index] = {prepare_fiber_stack(slot.stack.get(), kFiberStackBytes, fiber_main), false,
                           slot.sanitizer_fiber.get()};
  }
  active_block = &block;
  // Each round runs every live thread up to its next barrier (or its end), so
  // no thread passes a barrier before all have reached it.
  std::size_t running = threads;
  while (running > 0) {
    for (std::size_t index = 0; index < threads; ++index) {
      Fiber& fiber = block.fibers[index];
      if (fiber.finished) continue;
      block.current = index;
      kernel_coordinates.thread_idx = thread_index(index, block_dim);
      enter_sanitizer_fiber(fiber.sanitizer_fiber);
      quorvel_standin_switch_stack(&block.scheduler_stack_pointer, fiber.stack_pointer);
      if (fiber.finished) --running;
    }
  }
  active_block = nullptr;
}

void run_blocks(const BoundKernel& kernel, const GridShape& shape, bool cooperative,
                std::atomic<std::uint64_t>& next_block, std::uint64_t block_count) {
  kernel_coordinates.block_dim = shape.block;
  kernel_coordinates.grid_dim = shape.grid;
  for (std::uint64_t linear = next_block.fetch_add(1); linear < block_count; linear = next_block.fetch_add(1)) {
    kernel_coordinates.block_idx = {static_cast<unsigned int>(linear % shape.grid.x),
                                    static_cast<unsigned int>(linear / shape.grid.x % shape.grid.y),
                                    static_cast<unsigned int>(linear / shape.grid.x / shape.grid.y)};
    if (cooperative) {
      run_cooperative_block(kernel, shape.block);
    } else {
      kernel.run_block();
    }
  }
}

}  // namespace

void sync_threads() {
  if (active_block == nullptr) {
    // The PTX of this kernel has no barrier, so its host twin must not reach one.
    std::fputs("quorvel stand-in: __syncthreads() in a kernel whose PTX has no barrier\n", stderr);
    std::abort();
  }
  CooperativeBlock& block = *active_block;
  enter_sanitizer_fiber(block.scheduler_sanitizer_fiber);
  quorvel_standin_switch_stack(&block.fibers[block.current].stack_pointer, block.scheduler_stack_pointer);
}

void run_grid(const BoundKernel& kernel, const GridShape& shape, bool cooperative) {
  const std::uint64_t block_count = std::uint64_t{shape.grid.x} * shape.grid.y * shape.grid.z;
  std::atomic<std::uint64_t> next_block{0};
  // The launching thread works too, so one block needs no helper.
  WorkerPool::shared().run([&] { run_blocks(kernel, shape, cooperative, next_block, block_count); },
                           static_cast<std::size_t>(block_count - 1));
}

}  // namespace quorvel_standin
