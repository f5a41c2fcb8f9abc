// Single-precision matrix multiply with cuBLAS's conventions.
#pragma once

namespace quorvel_standin {

// cublasOperation_t: 0 none, 1 transpose, 2 conjugate transpose (the same for
// real matrices).
inline constexpr int kOperationNone = 0;
inline constexpr int kOperationTranspose = 1;
inline constexpr int kOperationConjugateTranspose = 2;

struct SgemmProblem {
  int op_a;
  int op_b;
  int m;
  int n;
  int k;
  float alpha;
  const float* a;
  int lda;
  const float* b;
  int ldb;
  float beta;
  float* c;
  int ldc;
};

// False when an operation, size or leading dimension is out of range.
bool valid_sgemm(const SgemmProblem& problem);

// C = alpha * op(A) * op(B) + beta * C, column-major, in single precision, the
// columns of C spread over the worker threads. Each element is one dot
// product computed alike wherever it lies, so a column's values depend on its
// own operands only, never on the width of the product or the column's place
// in it. With beta 0, C is not read; with alpha 0 (or k 0), neither A nor B
// is, and C becomes beta × C. False, with C untouched, when the
// workspace for a transposed B or an untransposed A cannot be allocated; the
// product allocates nothing else.
bool run_sgemm(const SgemmProblem& problem);

}  // namespace quorvel_standin
