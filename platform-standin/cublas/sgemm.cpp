#include "sgemm.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "worker_pool.h"

// Every element of C is one dot product of a row of op(A) and a column of
// op(B), both read along k from contiguous memory, and computed by the same
// arithmetic wherever it lies: eight lanes of partial sums over k, summed in a
// fixed order, then the products past the last whole eight in k order. A
// column's values so depend on its own operands only, never on the width of
// the product or the column's place in it. Several elements are computed at
// once (their partial sums side by side in registers, each on its own), so
// that each operand loaded serves several products.
//
// An operand whose rows of op(A) or columns of op(B) are not contiguous is
// copied once into a workspace taken before any work starts: a product that
// cannot have it fails without spinning or terminating, and nothing else is
// allocated.

namespace quorvel_standin {
namespace {

// Columns a worker takes at a time: enough to amortise taking them, few
// enough that a product of a few hundred columns still spreads over the cores.
constexpr int kColumnsPerTask = 32;
// Rows and columns of C computed at once: nine partial-sum registers, three of
// op(A) and one of op(B) fit the sixteen vector registers.
constexpr int kTileRows = 3;
constexpr int kTileColumns = 3;
constexpr int kLanes = 8;

bool valid_operation(int operation) {
  return operation == kOperationNone || operation == kOperationTranspose || operation == kOperationConjugateTranspose;
}

// The operands as rows of op(A) and columns of op(B), each `k` contiguous floats.
struct DotOperands {
  const float* rows;  // row i of op(A) at rows + i * row_step
  std::size_t row_step;
  const float* columns;  // column j of op(B) at columns + j * column_step
  std::size_t column_step;
};

// Eight partial sums side by side: one AVX2 register, or two SSE registers.
using Lanes = float __attribute__((vector_size(32)));

// Eight floats from `at`, which need not be aligned; by reference, since an
// AVX value returned from a function compiled without AVX would change the ABI.
[[gnu::always_inline]] inline void load_lanes(const float* at, Lanes& lanes) { std::memcpy(&lanes, at, sizeof lanes); }

// The eight partial sums in a fixed order.
[[gnu::always_inline]] inline float lane_sum(const Lanes& lanes) {
  return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

// C[row .. row + Rows, column .. column + Columns]: each element's dot
// product, scaled by alpha, plus beta × its old value unless beta is 0.
template <int Rows, int Columns>
[[gnu::always_inline]] inline void dot_tile(const SgemmProblem& problem, const DotOperands& operands, int row,
                                            int column) {
  const std::size_t k = static_cast<std::size_t>(problem.k);
  const float* rows[Rows];
  const float* columns[Columns];
  for (int r = 0; r < Rows; ++r) rows[r] = operands.rows + static_cast<std::size_t>(row + r) * operands.row_step;
  for (int c = 0; c < Columns; ++c) {
    columns[c] = operands.columns + static_cast<std::size_t>(column + c) * operands.column_step;
  }
  Lanes sums[Rows][Columns] = {};
  const std::size_t whole = k / kLanes * kLanes;
  for (std::size_t at = 0; at < whole; at += kLanes) {
    Lanes a[Rows];
#pragma GCC unroll 4
    for (int r = 0; r < Rows; ++r) load_lanes(rows[r] + at, a[r]);
#pragma GCC unroll 4
    for (int c = 0; c < Columns; ++c) {
      Lanes b;
      load_lanes(columns[c] + at, b);
#pragma GCC unroll 4
      for (int r = 0; r < Rows; ++r) sums[r][c] += a[r] * b;
    }
  }
  for (int r = 0; r < Rows; ++r) {
    for (int c = 0; c < Columns; ++c) {
      float rest = 0.0f;
      for (std::size_t at = whole; at < k; ++at) rest += rows[r][at] * columns[c][at];
      const float dot = lane_sum(sums[r][c]) + rest;
      float& out = problem.c[static_cast<std::size_t>(column + c) * problem.ldc + row + r];
      out = problem.beta == 0.0f ? problem.alpha * dot : problem.alpha * dot + problem.beta * out;
    }
  }
}

// Columns [first, end) of C, tile by tile: a band of rows of op(A) stays in
// the first-level cache while it meets every column of the task.
[[gnu::always_inline]] inline void columns_body(const SgemmProblem& problem, const DotOperands& operands, int first,
                                                int end) {
  const int whole_rows = problem.m / kTileRows * kTileRows;
  const int whole_end = first + (end - first) / kTileColumns * kTileColumns;
  for (int row = 0; row < whole_rows; row += kTileRows) {
    for (int column = first; column < whole_end; column += kTileColumns) {
      dot_tile<kTileRows, kTileColumns>(problem, operands, row, column);
    }
    for (int column = whole_end; column < end; ++column) dot_tile<kTileRows, 1>(problem, operands, row, column);
  }
  for (int row = whole_rows; row < problem.m; ++row) {
    for (int column = first; column < whole_end; column += kTileColumns) {
      dot_tile<1, kTileColumns>(problem, operands, row, column);
    }
    for (int column = whole_end; column < end; ++column) dot_tile<1, 1>(problem, operands, row, column);
  }
}

using ColumnsFunction = void (*)(const SgemmProblem&, const DotOperands&, int, int);

// The same body compiled twice: for AVX2 with FMA (a Lanes value in one
// register; chosen where the processor has both), or for the baseline
// instruction set (in two). Neither fuses a product into its sum, since the
// build turns floating-point contraction off: each product is rounded, then
// added, so every machine rounds a product alike.
[[gnu::target("avx2,fma")]] void columns_avx2(const SgemmProblem& problem, const DotOperands& operands, int first,
                                              int end) {
  columns_body(problem, operands, first, end);
}
void columns_plain(const SgemmProblem& problem, const DotOperands& operands, int first, int end) {
  columns_body(problem, operands, first, end);
}

// Chosen once, by hand: target_clones would choose in an ifunc resolver, which
// the loader runs before ThreadSanitizer's runtime is up.
ColumnsFunction columns_for_this_cpu() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? &columns_avx2 : &columns_plain;
}

// C[:, first .. end) with beta applied alone: a product of no inner terms, or
// one scaled by an alpha of 0, whose A and B are not read.
void scale_columns(const SgemmProblem& problem, int first, int end) {
  for (int column = first; column < end; ++column) {
    float* c = problem.c + static_cast<std::size_t>(column) * problem.ldc;
    for (int row = 0; row < problem.m; ++row) c[row] = problem.beta == 0.0f ? 0.0f : problem.beta * c[row];
  }
}

// `count` vectors of `length` floats, where element p of vector v lies at
// source + v + p × stride, copied so that each vector is contiguous.
void gather(const float* source, std::size_t stride, std::size_t count, std::size_t length, float* out) {
  for (std::size_t p = 0; p < length; ++p) {
    const float* line = source + p * stride;
    for (std::size_t v = 0; v < count; ++v) out[v * length + p] = line[v];
  }
}

// What the product reads, with the workspace its strided operands were
// copied into; null when that workspace cannot be had.
struct PreparedOperands {
  DotOperands operands;
  std::unique_ptr<float[]> workspace;
};

std::unique_ptr<float[]> workspace_of(std::size_t floats) {
  if (floats == 0) return nullptr;
  try {
    return std::make_unique_for_overwrite<float[]>(floats);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool prepare(const SgemmProblem& problem, PreparedOperands& prepared) {
  const auto m = static_cast<std::size_t>(problem.m);
  const auto n = static_cast<std::size_t>(problem.n);
  const auto k = static_cast<std::size_t>(problem.k);
  const bool rows_contiguous = problem.op_a != kOperationNone;
  const bool columns_contiguous = problem.op_b == kOperationNone;
  const std::size_t row_floats = rows_contiguous ? 0 : m * k;
  const std::size_t column_floats = columns_contiguous ? 0 : n * k;
  prepared.workspace = workspace_of(row_floats + column_floats);
  if (row_floats + column_floats > 0 && prepared.workspace == nullptr) return false;
  DotOperands& operands = prepared.operands;
  if (rows_contiguous) {
    operands.rows = problem.a;
    operands.row_step = static_cast<std::size_t>(problem.lda);
  } else {
    operands.rows = prepared.workspace.get();
    operands.row_step = k;
    gather(problem.a, static_cast<std::size_t>(problem.lda), m, k, prepared.workspace.get());
  }
  if (columns_contiguous) {
    operands.columns = problem.b;
    operands.column_step = static_cast<std::size_t>(problem.ldb);
  } else {
    float* columns = prepared.workspace.get() + row_floats;
    operands.columns = columns;
    operands.column_step = k;
    gather(problem.b, static_cast<std::size_t>(problem.ldb), n, k, columns);
  }
  return true;
}

}  // namespace

bool valid_sgemm(const SgemmProblem& problem) {
  if (!valid_operation(problem.op_a) || !valid_operation(problem.op_b)) return false;
  if (problem.m < 0 || problem.n < 0 || problem.k < 0) return false;
  const int a_rows = problem.op_a == kOperationNone ? problem.m : problem.k;
  const int b_rows = problem.op_b == kOperationNone ? problem.k : problem.n;
  return problem.lda >= std::max(1, a_rows) && problem.ldb >= std::max(1, b_rows) &&
         problem.ldc >= std::max(1, problem.m);
}

bool run_sgemm(const SgemmProblem& problem) {
  if (problem.m == 0 || problem.n == 0) return true;
  const bool beta_alone = problem.k == 0 || problem.alpha == 0.0f;
  PreparedOperands prepared{};
  if (!beta_alone && !prepare(problem, prepared)) return false;
  static const ColumnsFunction columns = columns_for_this_cpu();
  const int tasks = (problem.n - 1) / kColumnsPerTask + 1;
  std::atomic<int> next_task{0};
  WorkerPool::shared().run(
      [&] {
        for (int task = next_task.fetch_add(1); task < tasks; task = next_task.fetch_add(1)) {
          const int first = task * kColumnsPerTask;
          const int end = std::min(problem.n, first + kColumnsPerTask);
          if (beta_alone) {
            scale_columns(problem, first, end);
          } else {
            columns(problem, prepared.operands, first, end);
          }
        }
      },
      static_cast<std::size_t>(tasks - 1));
  return true;
}

}  // namespace quorvel_standin
