#include "sgemm.h"

#include <algorithm>
#include <cstddef>

namespace quorvel_standin {
namespace {

bool valid_operation(int operation) {
  return operation == kOperationNone || operation == kOperationTranspose ||
         operation == kOperationConjugateTranspose;
}

// Element (row, column) of op(M) for M stored column-major with leading dimension ld.
float element(const float* matrix, int ld, int operation, int row, int column) {
  const auto stride = static_cast<std::size_t>(ld);
  return operation == kOperationNone ? matrix[row + column * stride] : matrix[column + row * stride];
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
  const auto ldc = static_cast<std::size_t>(problem.ldc);
  for (int column = 0; column < problem.n; ++column) {
    for (int row = 0; row < problem.m; ++row) {
      float sum = 0.0f;
      for (int inner = 0; inner < problem.k; ++inner) {
        sum += element(problem.a, problem.lda, problem.op_a, row, inner) *
               element(problem.b, problem.ldb, problem.op_b, inner, column);
      }
      float& out = problem.c[row + column * ldc];
      out = problem.beta == 0.0f ? problem.alpha * sum : problem.alpha * sum + problem.beta * out;
    }
  }
}

}  // namespace quorvel_standin
