/*
 * Loads cuBLAS at run time and runs single-precision matrix products on a CUDA stream. Cublas owns
 * the library and its function table, and turns statuses into results. A CublasHandle shares
 * ownership of both the Cublas and the stream it is bound to, so neither goes away while the
 * handle lives. Products are queued on that stream, in order with its other work.
 */
#include "quorvel/gpu/cuda/cublas.h"

#include <utility>

#include "quorvel/gpu/cuda/step_error.h"
#include "quorvel/types/allocation.h"

namespace quorvel::cuda {
namespace {

constexpr cublasStatus_t kCublasSuccess = 0;
constexpr cublasStatus_t kCublasAllocFailed = 3;

// The binder collects a failed lookup and finish reports it, so a library lacking one of these
// symbols is refused at load, not at the first call.
Result<void> bind_cublas_api(const DynamicLibrary& library, CublasApi& api) {
  SymbolBinder binder(library);
  binder.bind("cublasCreate_v2", api.cublasCreate_v2);
  binder.bind("cublasDestroy_v2", api.cublasDestroy_v2);
  binder.bind("cublasSetStream_v2", api.cublasSetStream_v2);
  binder.bind("cublasSgemm_v2", api.cublasSgemm_v2);
  binder.bind("cublasGetStatusName", api.cublasGetStatusName);
  binder.bind("cublasGetStatusString", api.cublasGetStatusString);
  return std::move(binder).finish();
}

}  // namespace

Result<std::shared_ptr<const Cublas>> Cublas::load() {
  // cuBLAS carries its CUDA major version in the soname; the newer is preferred.
  QUORVEL_TRY(auto library, DynamicLibrary::open({"libcublas.so.13", "libcublas.so.12"}));
  CublasApi api{};
  if (auto bound = bind_cublas_api(library, api); !bound) return std::move(bound).error();
  // The table's addresses are valid only while the library stays loaded, so both are kept in one
  // object.
  return std::make_shared<const Cublas>(std::move(library), api);
}

Result<void> Cublas::check(cublasStatus_t status, std::string_view step) const {
  if (status == kCublasSuccess) return ok();
  // Its workspace could not be had: the same error as any memory that runs out.
  if (status == kCublasAllocFailed) return out_of_memory(std::nullopt, std::nullopt);
  return step_error(step,
                    std::string(api_.cublasGetStatusName(status)) + " (" + api_.cublasGetStatusString(status) + ")");
}

Result<CublasHandle> CublasHandle::create(std::shared_ptr<const Cublas> cublas,
                                          std::shared_ptr<const CudaStream> stream, std::string_view step) {
  // cublasCreate ties the new handle to the context current on the calling thread, which must
  // therefore be the stream's.
  if (auto current = stream->context()->make_current(step); !current) return std::move(current).error();
  cublasHandle_t raw_handle = nullptr;
  if (auto created = cublas->check(cublas->api().cublasCreate_v2(&raw_handle), step); !created) {
    return std::move(created).error();
  }
  // Read before the stream pointer is moved away on the next line.
  const CUstream stream_handle = stream->handle();
  // From here the wrapper owns the raw handle, so a failure to set the stream destroys it on
  // return.
  CublasHandle handle(std::move(cublas), std::move(stream), raw_handle);
  if (auto bound = handle.cublas_->check(handle.cublas_->api().cublasSetStream_v2(raw_handle, stream_handle), step);
      !bound) {
    return std::move(bound).error();
  }
  return handle;
}

// A null handle_ marks the moved-from object, whose destructor then does nothing.
CublasHandle::CublasHandle(CublasHandle&& other) noexcept
    : cublas_(std::move(other.cublas_)),
      stream_(std::move(other.stream_)),
      handle_(std::exchange(other.handle_, nullptr)) {}

CublasHandle& CublasHandle::operator=(CublasHandle&& other) noexcept {
  if (this != &other) {
    // The old handle goes first, while cublas_ still refers to the library that made it.
    destroy();
    cublas_ = std::move(other.cublas_);
    stream_ = std::move(other.stream_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

CublasHandle::~CublasHandle() { destroy(); }

void CublasHandle::destroy() noexcept {
  if (handle_ == nullptr) return;
  // A handle that cannot be destroyed is leaked; there is no caller to tell.
  cublas_->api().cublasDestroy_v2(handle_);
  handle_ = nullptr;
}

// Computes C = alpha * op(A) * op(B) + beta * C, with op(A) m by k, op(B) k by n and C m by n,
// stored by columns. The scalars are passed by host address, as the handle's default pointer mode
// expects, while a, b and c are device addresses cast to the pointer types of the C interface.
// Success means the product was queued, not that C is ready.
Result<void> CublasHandle::sgemm(const SgemmArguments& arguments, std::string_view step) const {
  return cublas_->check(cublas_->api().cublasSgemm_v2(
                            handle_, static_cast<int>(arguments.op_a), static_cast<int>(arguments.op_b), arguments.m,
                            arguments.n, arguments.k, &arguments.alpha, reinterpret_cast<const float*>(arguments.a),
                            arguments.lda, reinterpret_cast<const float*>(arguments.b), arguments.ldb, &arguments.beta,
                            reinterpret_cast<float*>(arguments.c), arguments.ldc),
                        step);
}

}  // namespace quorvel::cuda
