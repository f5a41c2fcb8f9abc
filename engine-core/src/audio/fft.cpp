#include "quorvel/audio/fft.h"

#include <fftw3.h>

#include <cassert>
#include <climits>
#include <mutex>

#include "quorvel/lifetime/fork_held_mutex.h"
#include "quorvel/lifetime/immortal.h"

namespace quorvel::audio {
namespace {

// FFTW's planner is one per process, shared with every other library that
// plans on FFTW: executing finished plans on new arrays is thread-safe,
// planning and destroying are not. A lock of ours would not keep the others out, so FFTW's own lock goes
// around every planning and destruction, whoever calls it. Each library
// installs it before its first plan, so no planning ever runs outside it.
// FFTW's lock is not released at a fork, and a child forked while one of our
// threads planned would wait on it for ever: so our plannings and destructions
// hold a ForkHeldMutex too, which keeps our threads out of the planner at
// every fork. It waits only for FFTW's lock, whose holders wait for nothing.
std::unique_lock<ForkHeldMutex> enter_planner() {
  static std::once_flag installed;
  std::call_once(installed, [] { fftwf_make_planner_thread_safe(); });
  static Immortal<ForkHeldMutex> planning;
  return std::unique_lock(*planning);
}

struct FloatBufferDeleter {
  void operator()(void* buffer) const { fftwf_free(buffer); }
};

// FFTW_ESTIMATE never touches the planning arrays and gives the same plan on
// every run; FFTW_UNALIGNED lets the plan run on the caller's arrays.
constexpr unsigned kPlanFlags = FFTW_ESTIMATE | FFTW_UNALIGNED;

template <class Planner>
fft_detail::OwnedPlan plan_with_scratch(std::size_t size, Planner make_plan) {
  if (size == 0 || size > static_cast<std::size_t>(INT_MAX)) return nullptr;
  const std::unique_ptr<float, FloatBufferDeleter> real(fftwf_alloc_real(size));
  const std::unique_ptr<fftwf_complex, FloatBufferDeleter> bins(fftwf_alloc_complex(size / 2 + 1));
  if (!real || !bins) return nullptr;
  const std::unique_lock planner = enter_planner();
  return fft_detail::OwnedPlan(make_plan(static_cast<int>(size), real.get(), bins.get()));
}

fftwf_plan as_plan(const fft_detail::OwnedPlan& plan) { return static_cast<fftwf_plan>(plan.get()); }

fftwf_complex* as_fftw(std::complex<float>* bins) { return reinterpret_cast<fftwf_complex*>(bins); }

}  // namespace

void fft_detail::PlanDeleter::operator()(void* plan) const {
  const std::unique_lock planner = enter_planner();
  fftwf_destroy_plan(static_cast<fftwf_plan>(plan));
}

std::optional<RealFft> RealFft::plan(std::size_t size) {
  auto plan = plan_with_scratch(size, [](int points, float* real, fftwf_complex* bins) {
    return fftwf_plan_dft_r2c_1d(points, real, bins, kPlanFlags);
  });
  if (!plan) return std::nullopt;
  return RealFft(std::move(plan), size);
}

void RealFft::forward(std::span<const float> input, std::span<std::complex<float>> output) const {
  assert(input.size() == size_ && output.size() == bins() && "RealFft::forward buffer sizes");
  // An out-of-place real-to-complex transform preserves its input.
  fftwf_execute_dft_r2c(as_plan(plan_), const_cast<float*>(input.data()), as_fftw(output.data()));
}

std::optional<InverseRealFft> InverseRealFft::plan(std::size_t size) {
  auto plan = plan_with_scratch(size, [](int points, float* real, fftwf_complex* bins) {
    return fftwf_plan_dft_c2r_1d(points, bins, real, kPlanFlags);
  });
  if (!plan) return std::nullopt;
  return InverseRealFft(std::move(plan), size);
}

void InverseRealFft::inverse(std::span<std::complex<float>> input, std::span<float> output) const {
  assert(input.size() == bins() && output.size() == size_ && "InverseRealFft::inverse buffer sizes");
  fftwf_execute_dft_c2r(as_plan(plan_), as_fftw(input.data()), output.data());
}

std::string fft_planning_failure(std::size_t size) {
  return "FFTW could not plan a real transform of " + std::to_string(size) + " points";
}

}  // namespace quorvel::audio
