// A batch of 1-D single-precision real-to-complex transforms on FFTW, run the
// way a GPU runs a whole batch at once: one FFTW plan of a block of rows
// (plan_many), the blocks spread over the stand-in's worker threads. Every
// row passes through that one plan at the alignment it was planned for (a
// short or misaligned block through an aligned scratch block), so a row's
// spectrum never depends on the size of its batch or its place there.
#pragma once

#include <fftw3.h>

#include <memory>

namespace quorvel_standin {

class BatchedR2c {
 public:
  // Plans `batch` transforms of `size` points. Null when FFTW cannot plan the
  // size or memory runs out. Planning and destroying go through FFTW's
  // thread-safe planner, shared with every other FFTW user of the process.
  static std::unique_ptr<BatchedR2c> plan(int size, int batch);

  // Transforms the batch's rows of `size` floats at `input` into rows of
  // size / 2 + 1 unnormalised bins at `output`, leaving the input as it was.
  // Any number of threads may execute one plan at once. False when a scratch
  // block cannot be allocated (some rows are then left untransformed).
  bool execute(float* input, fftwf_complex* output) const;

  struct PlanDeleter {
    void operator()(fftwf_plan_s* plan) const;
  };
  using BlockPlan = std::unique_ptr<fftwf_plan_s, PlanDeleter>;

  // From plan(): `block_plan` transforms one block of rows.
  BatchedR2c(BlockPlan block_plan, int size, int batch)
      : block_plan_(std::move(block_plan)), size_(size), batch_(batch) {}

 private:
  BlockPlan block_plan_;
  int size_;
  int batch_;
};

}  // namespace quorvel_standin
