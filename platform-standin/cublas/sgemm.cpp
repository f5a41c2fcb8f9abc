#include "sgemm.h"

#include <cblas.h>

#include <algorithm>
#include <mutex>

namespace quorvel_standin {
namespace {

// OpenBLAS would otherwise start a thread per core, which busy-wait after each
// product and contend with the kernels' worker pool and ONNX Runtime; four
// threads already take the largest audio products (a long recording's mel
// projection) to a few tens of milliseconds.
constexpr int kBlasThreads = 4;

bool valid_operation(int operation) {
  return operation == kOperationNone || operation == kOperationTranspose || operation == kOperationConjugateTranspose;
}

// The conjugate of a real matrix is the matrix itself.
CBLAS_TRANSPOSE blas_operation(int operation) { return operation == kOperationNone ? CblasNoTrans : CblasTrans; }

void bound_blas_threads() {
  static std::once_flag bounded;
  std::call_once(bounded, [] { openblas_set_num_threads(kBlasThreads); });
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
  bound_blas_threads();
  cblas_sgemm(CblasColMajor, blas_operation(problem.op_a), blas_operation(problem.op_b), problem.m, problem.n,
              problem.k, problem.alpha, problem.a, problem.lda, problem.b, problem.ldb, problem.beta, problem.c,
              problem.ldc);
}

}  // namespace quorvel_standin
