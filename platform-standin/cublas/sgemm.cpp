#include "sgemm.h"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>

#include "worker_pool.h"

namespace quorvel_standin {
namespace {

// Columns a worker takes at a time: enough to amortise taking them, few
// enough that a product of a few hundred columns still spreads over the cores.
constexpr int kColumnsPerTask = 32;

bool valid_operation(int operation) {
  return operation == kOperationNone || operation == kOperationTranspose || operation == kOperationConjugateTranspose;
}

// The conjugate of a real matrix is the matrix itself.
CBLAS_TRANSPOSE blas_operation(int operation) { return operation == kOperationNone ? CblasNoTrans : CblasTrans; }

// The workers share out the columns; OpenBLAS's own threads would only
// contend with them for the same cores. The count is the whole process's:
// the installed OpenBLAS (0.3.21) has no per-call or per-thread count, and
// putting the old count back after a product would race with the products
// of other threads and with other OpenBLAS users changing it meanwhile.
void single_threaded_blas() {
  static std::once_flag bounded;
  std::call_once(bounded, [] { openblas_set_num_threads(1); });
}

// C[:, column] = alpha × op(A) × op(B)[:, column] + beta × C[:, column].
void multiply_column(const SgemmProblem& problem, int column) {
  float* c = problem.c + static_cast<std::size_t>(column) * problem.ldc;
  if (problem.beta == 0.0f) std::fill_n(c, problem.m, 0.0f);
  if (problem.k == 0) {
    if (problem.beta != 0.0f) cblas_sscal(problem.m, problem.beta, c, 1);
    return;
  }
  // Column `column` of op(B): a column of B, or a row of B read across.
  const bool b_plain = problem.op_b == kOperationNone;
  const float* x = problem.b + (b_plain ? static_cast<std::size_t>(column) * problem.ldb : column);
  const int x_step = b_plain ? 1 : problem.ldb;
  const bool a_plain = problem.op_a == kOperationNone;
  cblas_sgemv(CblasColMajor, blas_operation(problem.op_a), a_plain ? problem.m : problem.k,
              a_plain ? problem.k : problem.m, problem.alpha, problem.a, problem.lda, x, x_step, problem.beta, c, 1);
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

void run_sgemm(const SgemmProblem& problem) {
  if (problem.m == 0 || problem.n == 0) return;
  single_threaded_blas();
  const int tasks = (problem.n - 1) / kColumnsPerTask + 1;
  std::atomic<int> next_task{0};
  WorkerPool::shared().run(
      [&] {
        for (int task = next_task.fetch_add(1); task < tasks; task = next_task.fetch_add(1)) {
          const int end = std::min(problem.n, (task + 1) * kColumnsPerTask);
          for (int column = task * kColumnsPerTask; column < end; ++column) multiply_column(problem, column);
        }
      },
      static_cast<std::size_t>(tasks - 1));
}

}  // namespace quorvel_standin
