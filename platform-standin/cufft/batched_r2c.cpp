#include "batched_r2c.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <optional>

#include "quorvel/lifetime/fork_held_mutex.h"
#include "quorvel/lifetime/immortal.h"
#include "worker_pool.h"

namespace quorvel_standin {
namespace {

// Rows of one FFTW execution: as fast per row as any larger block (0.84 µs
// for 512 points here, against 1.8 µs unaligned and 3.3 µs one row at a
// time), small enough to stay in the first-level cache, and a multiple of
// the SIMD width so that every block of an aligned batch starts aligned.
constexpr int kBlockRows = 8;

// FFTW's planner is one per process, and the program using this library may
// plan on it too (an audio front-end on the host): FFTW's own lock, installed
// before this library's first plan, serialises every planning and destruction
// whoever calls it, where a lock of ours would keep out only our own. FFTW's
// lock is not released at a fork, and a child forked while one of our threads
// planned would wait on it for ever: so our plannings and destructions hold a
// ForkHeldMutex too, which keeps our threads out of the planner at every fork.
// It waits only for FFTW's lock, whose holders wait for nothing.
std::unique_lock<quorvel::ForkHeldMutex> enter_planner() {
  static std::once_flag installed;
  std::call_once(installed, [] { fftwf_make_planner_thread_safe(); });
  static quorvel::Immortal<quorvel::ForkHeldMutex> planning;
  return std::unique_lock(*planning);
}

struct FftwFree {
  void operator()(void* memory) const { fftwf_free(memory); }
};

// kBlockRows rows of input and output, aligned as FFTW allocates.
struct ScratchBlock {
  std::unique_ptr<float, FftwFree> input;
  std::unique_ptr<fftwf_complex, FftwFree> output;

  // None when memory runs out. The input starts zeroed, so rows past a short
  // block hold numbers.
  static std::optional<ScratchBlock> allocate(int size) {
    const std::size_t values = static_cast<std::size_t>(size) * kBlockRows;
    ScratchBlock block{std::unique_ptr<float, FftwFree>(fftwf_alloc_real(values)),
                       std::unique_ptr<fftwf_complex, FftwFree>(
                           fftwf_alloc_complex(static_cast<std::size_t>(size / 2 + 1) * kBlockRows))};
    if (!block.input || !block.output) return std::nullopt;
    std::fill_n(block.input.get(), values, 0.0f);
    return block;
  }
};

// Aligned as the planning arrays were, so the block plan may run there.
bool fftw_aligned(float* values) { return fftwf_alignment_of(values) == 0; }

}  // namespace

void BatchedR2c::PlanDeleter::operator()(fftwf_plan_s* plan) const {
  const std::unique_lock planner = enter_planner();
  fftwf_destroy_plan(plan);
}

std::unique_ptr<BatchedR2c> BatchedR2c::plan(int size, int batch) {
  std::optional<ScratchBlock> arrays = ScratchBlock::allocate(size);
  if (!arrays) return nullptr;
  const int bins = size / 2 + 1;
  // FFTW_ESTIMATE leaves the planning arrays untouched and gives the same plan
  // on every run.
  BlockPlan block_plan([&] {
    const std::unique_lock planner = enter_planner();
    return fftwf_plan_many_dft_r2c(1, &size, kBlockRows, arrays->input.get(), nullptr, 1, size, arrays->output.get(),
                                   nullptr, 1, bins, FFTW_ESTIMATE);
  }());
  if (!block_plan) return nullptr;
  return std::make_unique<BatchedR2c>(std::move(block_plan), size, batch);
}

bool BatchedR2c::execute(float* input, fftwf_complex* output) const {
  const std::size_t bins = static_cast<std::size_t>(size_) / 2 + 1;
  const int blocks = (batch_ - 1) / kBlockRows + 1;
  std::atomic<int> next_block{0};
  std::atomic<bool> scratch_missing{false};
  WorkerPool::shared().run(
      [&] {
        std::optional<ScratchBlock> scratch;
        for (int block = next_block.fetch_add(1); block < blocks; block = next_block.fetch_add(1)) {
          const std::size_t first_row = static_cast<std::size_t>(block) * kBlockRows;
          const int rows = std::min(kBlockRows, batch_ - block * kBlockRows);
          float* rows_in = input + first_row * size_;
          fftwf_complex* rows_out = output + first_row * bins;
          if (rows == kBlockRows && fftw_aligned(rows_in) && fftw_aligned(reinterpret_cast<float*>(rows_out))) {
            fftwf_execute_dft_r2c(block_plan_.get(), rows_in, rows_out);
            continue;
          }
          if (!scratch) scratch = ScratchBlock::allocate(size_);
          if (!scratch) {
            scratch_missing = true;
            return;
          }
          std::memcpy(scratch->input.get(), rows_in, sizeof(float) * size_ * rows);
          fftwf_execute_dft_r2c(block_plan_.get(), scratch->input.get(), scratch->output.get());
          std::memcpy(rows_out, scratch->output.get(), sizeof(fftwf_complex) * bins * rows);
        }
      },
      static_cast<std::size_t>(blocks - 1));
  return !scratch_missing;
}

}  // namespace quorvel_standin
