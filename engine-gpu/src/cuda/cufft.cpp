/*
 * Loads cuFFT at run time and runs batched one-dimensional real-to-complex transforms on a CUDA
 * stream. Cufft owns the library and its function table and turns result codes into errors; a
 * CufftPlan shares ownership of it and of the stream, so both outlive the plan. A plan fixes the
 * transform size and batch count when it is created, and can then be executed repeatedly on
 * different device addresses.
 */
#include "quorvel/gpu/cuda/cufft.h"

#include <array>
#include <utility>

#include "quorvel/gpu/cuda/step_error.h"
#include "quorvel/types/allocation.h"

namespace quorvel::cuda {
namespace {

constexpr cufftResult kCufftSuccess = 0;
constexpr cufftResult kCufftAllocFailed = 2;
// cufftType code of single-precision real-to-complex transforms.
constexpr int kCufftR2C = 0x2a;

// cufftResult values are the positions in this list.
constexpr std::array<std::string_view, 17> kResultNames{
    "CUFFT_SUCCESS",
    "CUFFT_INVALID_PLAN",
    "CUFFT_ALLOC_FAILED",
    "CUFFT_INVALID_TYPE",
    "CUFFT_INVALID_VALUE",
    "CUFFT_INTERNAL_ERROR",
    "CUFFT_EXEC_FAILED",
    "CUFFT_SETUP_FAILED",
    "CUFFT_INVALID_SIZE",
    "CUFFT_UNALIGNED_DATA",
    "CUFFT_INCOMPLETE_PARAMETER_LIST",
    "CUFFT_INVALID_DEVICE",
    "CUFFT_PARSE_ERROR",
    "CUFFT_NO_WORKSPACE",
    "CUFFT_NOT_IMPLEMENTED",
    "CUFFT_LICENSE_ERROR",
    "CUFFT_NOT_SUPPORTED",
};

// cuFFT's C interface here supplies no text for a result, so the name comes from the table. The
// sign is tested before the cast: -1 would otherwise become a huge index. Code 8 gives
// "CUFFT_INVALID_SIZE"; 17, one past the last entry, gives "unknown cuFFT status 17".
std::string result_name(cufftResult result) {
  if (result >= 0 && static_cast<std::size_t>(result) < kResultNames.size()) return std::string(kResultNames[result]);
  return "unknown cuFFT status " + std::to_string(result);
}

Result<void> bind_cufft_api(const DynamicLibrary& library, CufftApi& api) {
  SymbolBinder binder(library);
  binder.bind("cufftPlan1d", api.cufftPlan1d);
  binder.bind("cufftSetStream", api.cufftSetStream);
  binder.bind("cufftExecR2C", api.cufftExecR2C);
  binder.bind("cufftDestroy", api.cufftDestroy);
  return std::move(binder).finish();
}

}  // namespace

Result<std::shared_ptr<const Cufft>> Cufft::load() {
  // cuFFT 12 ships with CUDA 12 and 13, cuFFT 11 with CUDA 11; the newer is preferred.
  QUORVEL_TRY(auto library, DynamicLibrary::open({"libcufft.so.12", "libcufft.so.11"}));
  CufftApi api{};
  if (auto bound = bind_cufft_api(library, api); !bound) return std::move(bound).error();
  // The library moves in beside the table because the bound addresses hold only while it is
  // loaded.
  return std::make_shared<const Cufft>(std::move(library), api);
}

Result<void> Cufft::check(cufftResult result, std::string_view step) const {
  if (result == kCufftSuccess) return ok();
  // A plan needs work memory on the device; running out is reported as any other memory shortage,
  // without a size, since cuFFT gives none.
  if (result == kCufftAllocFailed) return out_of_memory(std::nullopt, std::nullopt);
  return step_error(step, result_name(result));
}

Result<CufftPlan> CufftPlan::create_r2c(std::shared_ptr<const Cufft> cufft, std::shared_ptr<const CudaStream> stream,
                                        int size, int batch, std::string_view step) {
  // The plan is created in the context current on this thread, so the stream's context is set
  // first.
  if (auto current = stream->context()->make_current(step); !current) return std::move(current).error();
  cufftHandle handle = 0;
  if (auto planned = cufft->check(cufft->api().cufftPlan1d(&handle, size, kCufftR2C, batch), step); !planned) {
    return std::move(planned).error();
  }
  const CUstream stream_handle = stream->handle();
  // The wrapper owns the plan from here on, so an error from cufftSetStream destroys it on return.
  CufftPlan plan(std::move(cufft), std::move(stream), handle);
  if (auto bound = plan.cufft_->check(plan.cufft_->api().cufftSetStream(handle, stream_handle), step); !bound) {
    return std::move(bound).error();
  }
  return plan;
}

// A plan is identified by an integer, not a pointer, so owned_ rather than a special value of
// plan_ says who must destroy it. The moved-from object keeps the number but no longer owns it.
CufftPlan::CufftPlan(CufftPlan&& other) noexcept
    : cufft_(std::move(other.cufft_)),
      stream_(std::move(other.stream_)),
      plan_(other.plan_),
      owned_(std::exchange(other.owned_, false)) {}

CufftPlan& CufftPlan::operator=(CufftPlan&& other) noexcept {
  if (this != &other) {
    // Must precede the assignments: destroying the old plan needs its own cufft_ and plan_.
    destroy();
    cufft_ = std::move(other.cufft_);
    stream_ = std::move(other.stream_);
    plan_ = other.plan_;
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

CufftPlan::~CufftPlan() { destroy(); }

void CufftPlan::destroy() noexcept {
  if (!owned_) return;
  // A plan that cannot be destroyed is leaked; there is no caller to tell.
  cufft_->api().cufftDestroy(plan_);
  owned_ = false;
}

// Each transform of n real values yields n / 2 + 1 complex ones, stored as pairs of floats: for n
// = 400 that is 201 pairs, or 402 floats. Output must have room for this in every batch. The call
// queues the work on the plan's stream.
Result<void> CufftPlan::exec_r2c(CUdeviceptr input, CUdeviceptr output, std::string_view step) const {
  return cufft_->check(
      cufft_->api().cufftExecR2C(plan_, reinterpret_cast<float*>(input), reinterpret_cast<float*>(output)), step);
}

}  // namespace quorvel::cuda
