// cuBLAS handles, stream binding and Sgemm. Streams are synchronous: the
// product is complete when the call returns. Scalars are host pointers (the
// default pointer mode).
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "failure_injection.h"
#include "quorvel/lifetime/fork_held_mutex.h"
#include "quorvel/lifetime/immortal.h"
#include "sgemm.h"

namespace {

using cublasStatus_t = int;

// The statuses this code returns by itself; the table below holds more, which can be returned only
// through injection.
enum : cublasStatus_t {
  CUBLAS_STATUS_SUCCESS = 0,
  CUBLAS_STATUS_NOT_INITIALIZED = 1,
  CUBLAS_STATUS_ALLOC_FAILED = 3,
  CUBLAS_STATUS_INVALID_VALUE = 7,
  CUBLAS_STATUS_INTERNAL_ERROR = 14,
};

struct StatusText {
  cublasStatus_t status;
  const char* name;
  const char* description;
};

// The array size must equal the number of rows: a spare entry would hold a null name, which
// injected_status would then compare as text.
constexpr std::array<StatusText, 10> kStatusTexts{{
    {0, "CUBLAS_STATUS_SUCCESS", "the operation completed successfully"},
    {1, "CUBLAS_STATUS_NOT_INITIALIZED", "the library was not initialized"},
    {3, "CUBLAS_STATUS_ALLOC_FAILED", "the resource allocation failed"},
    {7, "CUBLAS_STATUS_INVALID_VALUE", "an invalid numeric value was used as an argument"},
    {8, "CUBLAS_STATUS_ARCH_MISMATCH", "an absent device architectural feature is required"},
    {11, "CUBLAS_STATUS_MAPPING_ERROR", "an access to GPU memory space failed"},
    {13, "CUBLAS_STATUS_EXECUTION_FAILED", "the GPU program failed to execute"},
    {14, "CUBLAS_STATUS_INTERNAL_ERROR", "an internal operation failed"},
    {15, "CUBLAS_STATUS_NOT_SUPPORTED", "the functionality requested is not supported"},
    {16, "CUBLAS_STATUS_LICENSE_ERROR", "an error was detected when checking the current licensing"},
}};

// Returns null for a number without a row, such as 2, and the two text functions at the end turn
// that into a fixed string.
const StatusText* find_status(cublasStatus_t status) {
  for (const StatusText& text : kStatusTexts) {
    if (text.status == status) return &text;
  }
  return nullptr;
}

// The status an entry point returns when QUORVEL_STANDIN_CUBLAS_FAIL lists it
// (CUBLAS_STATUS_INTERNAL_ERROR when no status name is given or it is unknown).
std::optional<cublasStatus_t> injected_status(std::string_view entry_point) {
  auto failure = quorvel_standin::injected_failure("QUORVEL_STANDIN_CUBLAS_FAIL", entry_point);
  if (!failure) return std::nullopt;
  for (const StatusText& text : kStatusTexts) {
    // Success is passed over, so a listed entry point always fails:
    // "cublasSgemm_v2:CUBLAS_STATUS_NOT_SUPPORTED" gives 15, while naming CUBLAS_STATUS_SUCCESS
    // falls through to 14.
    if (text.name == *failure && text.status != CUBLAS_STATUS_SUCCESS) return text.status;
  }
  return CUBLAS_STATUS_INTERNAL_ERROR;
}

// Holds no data: a handle is known by its address alone.
struct Handle {};

struct HandleTable {
  quorvel::ForkHeldMutex mutex;  // held for map operations only
  // Keyed by the address of the object each entry owns, so a caller's pointer can be looked up
  // without being read.
  std::map<const Handle*, std::unique_ptr<Handle>> live;
};

HandleTable& handles() {
  static quorvel::Immortal<HandleTable> table;
  return *table;
}

// The pointer is compared and never dereferenced, so null or an already destroyed handle simply
// gives false. The lock ends on return, so the answer describes the moment of the lookup.
bool is_live(const Handle* handle) {
  HandleTable& table = handles();
  const std::lock_guard lock(table.mutex);
  return table.live.contains(handle);
}

}  // namespace

extern "C" {

cublasStatus_t cublasCreate_v2(Handle** handle) {
  // Injection comes before everything else, so an injected failure leaves both the table and the
  // caller's pointer untouched.
  if (auto injected = injected_status("cublasCreate_v2")) return *injected;
  if (handle == nullptr) return CUBLAS_STATUS_INVALID_VALUE;
  HandleTable& table = handles();
  const std::lock_guard lock(table.mutex);
  auto created = std::make_unique<Handle>();
  *handle = created.get();
  // The key is the plain address, while std::move only passes a reference: ownership moves inside
  // emplace, so the order in which the arguments are evaluated does not matter.
  table.live.emplace(created.get(), std::move(created));
  return CUBLAS_STATUS_SUCCESS;
}

cublasStatus_t cublasDestroy_v2(Handle* handle) {
  if (auto injected = injected_status("cublasDestroy_v2")) return *injected;
  HandleTable& table = handles();
  const std::lock_guard lock(table.mutex);
  // Erasing the entry also frees the handle. A second destroy, or a pointer that was never created
  // here, erases nothing and returns CUBLAS_STATUS_NOT_INITIALIZED.
  return table.live.erase(handle) == 1 ? CUBLAS_STATUS_SUCCESS : CUBLAS_STATUS_NOT_INITIALIZED;
}

cublasStatus_t cublasSetStream_v2(Handle* handle, void* stream) {
  static_cast<void>(stream);
  if (auto injected = injected_status("cublasSetStream_v2")) return *injected;
  // The stream is ignored whatever its value, null included; only the handle decides the result.
  return is_live(handle) ? CUBLAS_STATUS_SUCCESS : CUBLAS_STATUS_NOT_INITIALIZED;
}

cublasStatus_t cublasSgemm_v2(Handle* handle, int op_a, int op_b, int m, int n, int k, const float* alpha,
                              const float* a, int lda, const float* b, int ldb, const float* beta, float* c, int ldc) {
  if (auto injected = injected_status("cublasSgemm_v2")) return *injected;
  if (!is_live(handle)) return CUBLAS_STATUS_NOT_INITIALIZED;
  // Both scalars are read when the problem is built below, so null has to be turned away first.
  if (alpha == nullptr || beta == nullptr) return CUBLAS_STATUS_INVALID_VALUE;
  const quorvel_standin::SgemmProblem problem{op_a, op_b, m, n, k, *alpha, a, lda, b, ldb, *beta, c, ldc};
  // Checked before running because the product uses sizes and leading dimensions as they stand: an
  // untransposed A with m = 4 and lda = 3 is refused here.
  if (!quorvel_standin::valid_sgemm(problem)) return CUBLAS_STATUS_INVALID_VALUE;
  // run_sgemm returns false only when the workspace for operands that are not contiguous cannot be
  // allocated, hence this status.
  return quorvel_standin::run_sgemm(problem) ? CUBLAS_STATUS_SUCCESS : CUBLAS_STATUS_ALLOC_FAILED;
}

// Never returns null, so callers can print the result for any number.
const char* cublasGetStatusName(cublasStatus_t status) {
  const StatusText* text = find_status(status);
  return text != nullptr ? text->name : "CUBLAS_STATUS_UNKNOWN";
}

const char* cublasGetStatusString(cublasStatus_t status) {
  const StatusText* text = find_status(status);
  return text != nullptr ? text->description : "unknown error";
}

}  // extern "C"
