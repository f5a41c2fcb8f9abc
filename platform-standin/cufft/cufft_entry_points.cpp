// cuFFT's plan and execution of batched 1-D single-precision real-to-complex
// transforms, on FFTW. A plan holds one FFTW plan of a single transform that
// each execution applies to every row of the batch (FFTW's new-array
// execution is thread-safe; its planner is not, so planning and destroying
// are serialised). Streams are synchronous: execution finishes before it returns.
#include <fftw3.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "failure_injection.h"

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

std::mutex& planner_mutex() {
  static std::mutex mutex;
  return mutex;
}

struct PlanDeleter {
  void operator()(fftwf_plan_s* plan) const {
    const std::lock_guard lock(planner_mutex());
    fftwf_destroy_plan(plan);
  }
};

struct Plan {
  std::unique_ptr<fftwf_plan_s, PlanDeleter> transform;
  int size;
  int batch;
};

struct FloatBufferDeleter {
  void operator()(void* buffer) const { fftwf_free(buffer); }
};

struct PlanTable {
  std::mutex mutex;
  std::map<cufftHandle, std::shared_ptr<Plan>> plans;
  cufftHandle next_handle = 1;
};

PlanTable& table() {
  static PlanTable instance;
  return instance;
}

std::unique_ptr<fftwf_plan_s, PlanDeleter> plan_single_transform(int size) {
  // FFTW_ESTIMATE leaves the arrays untouched; FFTW_UNALIGNED lets the plan run
  // on the caller's arrays, whatever their alignment.
  const std::lock_guard lock(planner_mutex());
  std::unique_ptr<float, FloatBufferDeleter> input(fftwf_alloc_real(size));
  std::unique_ptr<fftwf_complex, FloatBufferDeleter> output(fftwf_alloc_complex(size / 2 + 1));
  if (!input || !output) return nullptr;
  return std::unique_ptr<fftwf_plan_s, PlanDeleter>(
      fftwf_plan_dft_r2c_1d(size, input.get(), output.get(), FFTW_ESTIMATE | FFTW_UNALIGNED));
}

std::shared_ptr<Plan> find_plan(cufftHandle handle) {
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
  auto transform = plan_single_transform(size);
  if (!transform) return CUFFT_ALLOC_FAILED;
  PlanTable& plans = table();
  const std::lock_guard lock(plans.mutex);
  const cufftHandle handle = plans.next_handle++;
  plans.plans.emplace(handle, std::make_shared<Plan>(Plan{std::move(transform), size, batch}));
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
  const std::shared_ptr<Plan> found = find_plan(plan);
  if (!found) return CUFFT_INVALID_PLAN;
  if (input == nullptr || output == nullptr) return CUFFT_INVALID_VALUE;
  const std::size_t bins = static_cast<std::size_t>(found->size) / 2 + 1;
  for (int row = 0; row < found->batch; ++row) {
    fftwf_execute_dft_r2c(found->transform.get(), input + static_cast<std::size_t>(row) * found->size,
                          output + static_cast<std::size_t>(row) * bins);
  }
  return CUFFT_SUCCESS;
}

cufftResult cufftDestroy(cufftHandle plan) {
  if (auto injected = injected_result("cufftDestroy")) return *injected;
  std::shared_ptr<Plan> removed;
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
