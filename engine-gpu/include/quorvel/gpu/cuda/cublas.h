// cuBLAS, opened at run time: a handle bound to a stream and single-precision
// matrix multiply. Each handle keeps the library open for as long as it lives.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "quorvel/gpu/cuda/stream.h"

namespace quorvel::cuda {

using cublasStatus_t = int;
struct cublasContext;
using cublasHandle_t = cublasContext*;

struct CublasApi {
  cublasStatus_t (*cublasCreate_v2)(cublasHandle_t* handle);
  cublasStatus_t (*cublasDestroy_v2)(cublasHandle_t handle);
  cublasStatus_t (*cublasSetStream_v2)(cublasHandle_t handle, CUstream stream);
  cublasStatus_t (*cublasSgemm_v2)(cublasHandle_t handle, int transa, int transb, int m, int n, int k,
                                   const float* alpha, const float* a, int lda, const float* b, int ldb,
                                   const float* beta, float* c, int ldc);
  const char* (*cublasGetStatusName)(cublasStatus_t status);
  const char* (*cublasGetStatusString)(cublasStatus_t status);
};

class Cublas {
 public:
  // Opens libcublas.so.13, else libcublas.so.12, with every entry point
  // resolved. Error: see DynamicLibrary.
  static Result<std::shared_ptr<const Cublas>> load();

  const CublasApi& api() const { return api_; }

  // Success for CUBLAS_STATUS_SUCCESS, else "<step>: CUBLAS_STATUS_X (description)".
  Result<void> check(cublasStatus_t status, std::string_view step) const;

  Cublas(DynamicLibrary library, const CublasApi& api) : library_(std::move(library)), api_(api) {}

 private:
  DynamicLibrary library_;
  CublasApi api_;
};

enum class Operation { None = 0, Transpose = 1 };

// C = alpha * op(A) * op(B) + beta * C in cuBLAS's column-major terms: op(A)
// is m x k, op(B) is k x n, C is m x n; leading dimensions count floats.
struct SgemmArguments {
  Operation op_a;
  Operation op_b;
  int m;
  int n;
  int k;
  float alpha;
  CUdeviceptr a;
  int lda;
  CUdeviceptr b;
  int ldb;
  float beta;
  CUdeviceptr c;
  int ldc;
};

class CublasHandle {
 public:
  // A handle made with the stream's context current, bound to the stream,
  // which the handle keeps alive until it is destroyed. Error: "<step>:
  // <cuBLAS status>" or, for the context, "<step>: <driver error>".
  static Result<CublasHandle> create(std::shared_ptr<const Cublas> cublas, std::shared_ptr<const CudaStream> stream,
                                     std::string_view step);

  CublasHandle(CublasHandle&& other) noexcept;
  CublasHandle& operator=(CublasHandle&& other) noexcept;
  CublasHandle(const CublasHandle&) = delete;
  CublasHandle& operator=(const CublasHandle&) = delete;
  ~CublasHandle();

  // Queues the product on the handle's stream. Error: "<step>: <cuBLAS status>".
  Result<void> sgemm(const SgemmArguments& arguments, std::string_view step) const;

 private:
  CublasHandle(std::shared_ptr<const Cublas> cublas, std::shared_ptr<const CudaStream> stream, cublasHandle_t handle)
      : cublas_(std::move(cublas)), stream_(std::move(stream)), handle_(handle) {}
  void destroy() noexcept;

  std::shared_ptr<const Cublas> cublas_;
  std::shared_ptr<const CudaStream> stream_;
  cublasHandle_t handle_;
};

}  // namespace quorvel::cuda
