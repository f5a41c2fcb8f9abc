// cuFFT's plan and execution of batched 1-D single-precision real-to-complex
// transforms, on FFTW (batched_r2c.h). Streams are synchronous: execution
// finishes before it returns.
#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "batched_r2c.h"
#include "failure_injection.h"
#include "quorvel/lifetime/fork_held_mutex.h"
#include "quorvel/lifetime/immortal.h"

namespace {

using cufftResult = int;
using cufftHandle = int;

enum : cufftResult {
  CUFFT_SUCCESS = 0,
  CUFFT_INVALID_PLAN = 1,
  CUFFT_ALLOC_FAILED = 2,
  CUFFT_INVALID_TYPE = 3,
  CUFFT_INVALID_VALUE = 4,
  CUFFT_INTERNAL_ERROR = 5,
  CUFFT_INVALID_SIZE = 8,
};

constexpr int kRealToComplex = 0x2a;

constexpr std::array<std::string_view, 9> kResultNames{
    "CUFFT_SUCCESS",        "CUFFT_INVALID_PLAN", "CUFFT_ALLOC_FAILED", "CUFFT_INVALID_TYPE", "CUFFT_INVALID_VALUE",
    "CUFFT_INTERNAL_ERROR", "CUFFT_EXEC_FAILED",  "CUFFT_SETUP_FAILED", "CUFFT_INVALID_SIZE",
};

// The result an entry point returns when QUORVEL_STANDIN_CUFFT_FAIL lists it
// (CUFFT_INTERNAL_ERROR when no status name is given or the name is unknown).
std::optional<cufftResult> injected_result(std::string_view entry_point) {
  auto failure = quorvel_standin::injected_failure("QUORVEL_STANDIN_CUFFT_FAIL", entry_point);
  if (!failure) return std::nullopt;
  for (std::size_t code = 1; code < kResultNames.size(); ++code) {
    if (kResultNames[code] == *failure) return static_cast<cufftResult>(code);
  }
  return CUFFT_INTERNAL_ERROR;
}

struct PlanTable {
  quorvel::ForkHeldMutex mutex;  // held for map operations only
  // Shared, so that an execution in progress keeps its plan when it is destroyed.
  std::map<cufftHandle, std::shared_ptr<const quorvel_standin::BatchedR2c>> plans;
  cufftHandle next_handle = 1;
};

PlanTable& table() {
  static quorvel::Immortal<PlanTable> instance;
  return *instance;
}

std::shared_ptr<const quorvel_standin::BatchedR2c> find_plan(cufftHandle handle) {
  PlanTable& plans = table();
  const std::lock_guard lock(plans.mutex);
  const auto found = plans.plans.find(handle);
  return found == plans.plans.end() ? nullptr : found->second;
}

}  // namespace

extern "C" {

cufftResult cufftPlan1d(cufftHandle* plan, int size, int type, int batch) {
  if (auto injected = injected_result("cufftPlan1d")) return *injected;
  if (plan == nullptr) return CUFFT_INVALID_VALUE;
  if (type != kRealToComplex) return CUFFT_INVALID_TYPE;
  if (size < 1 || batch < 1) return CUFFT_INVALID_SIZE;
  std::shared_ptr<const quorvel_standin::BatchedR2c> transforms = quorvel_standin::BatchedR2c::plan(size, batch);
  if (!transforms) return CUFFT_ALLOC_FAILED;
  PlanTable& plans = table();
  const std::lock_guard lock(plans.mutex);
  const cufftHandle handle = plans.next_handle++;
  plans.plans.emplace(handle, std::move(transforms));
  *plan = handle;
  return CUFFT_SUCCESS;
}

cufftResult cufftSetStream(cufftHandle plan, void* stream) {
  static_cast<void>(stream);
  if (auto injected = injected_result("cufftSetStream")) return *injected;
  return find_plan(plan) ? CUFFT_SUCCESS : CUFFT_INVALID_PLAN;
}

cufftResult cufftExecR2C(cufftHandle plan, float* input, fftwf_complex* output) {
  if (auto injected = injected_result("cufftExecR2C")) return *injected;
  const std::shared_ptr<const quorvel_standin::BatchedR2c> found = find_plan(plan);
  if (!found) return CUFFT_INVALID_PLAN;
  if (input == nullptr || output == nullptr) return CUFFT_INVALID_VALUE;
  return found->execute(input, output) ? CUFFT_SUCCESS : CUFFT_ALLOC_FAILED;
}

cufftResult cufftDestroy(cufftHandle plan) {
  if (auto injected = injected_result("cufftDestroy")) return *injected;
  std::shared_ptr<const quorvel_standin::BatchedR2c> removed;
  {
    PlanTable& plans = table();
    const std::lock_guard lock(plans.mutex);
    const auto found = plans.plans.find(plan);
    if (found == plans.plans.end()) return CUFFT_INVALID_PLAN;
    removed = std::move(found->second);
    plans.plans.erase(found);
  }
  // The FFTW plan goes when the last execution using it returns.
  return CUFFT_SUCCESS;
}

}  // extern "C"
