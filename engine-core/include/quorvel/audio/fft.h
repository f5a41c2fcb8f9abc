// Real single-precision FFTs on FFTW: owning plans that any number of threads
// may execute at once. Planning and plan destruction go through FFTW's
// thread-safe planner, which serialises them with every other FFTW user of
// the process, and every plan is made with FFTW_ESTIMATE so that results
// repeat from run to run.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace quorvel::audio {

namespace fft_detail {
struct PlanDeleter {
  void operator()(void* plan) const;
};
using OwnedPlan = std::unique_ptr<void, PlanDeleter>;
}  // namespace fft_detail

// An unnormalised forward real-to-complex transform of `size` points giving
// size / 2 + 1 bins.
class RealFft {
 public:
  // Absent when FFTW cannot plan the size (0, beyond its int range, or out of
  // memory); callers word the failure with `fft_planning_failure`.
  static std::optional<RealFft> plan(std::size_t size);

  std::size_t size() const { return size_; }
  std::size_t bins() const { return size_ / 2 + 1; }

  // Preconditions: input.size() == size(), output.size() == bins(). The input
  // is left untouched.
  void forward(std::span<const float> input, std::span<std::complex<float>> output) const;

 private:
  RealFft(fft_detail::OwnedPlan plan, std::size_t size) : plan_(std::move(plan)), size_(size) {}

  fft_detail::OwnedPlan plan_;
  std::size_t size_;
};

// An unnormalised inverse complex-to-real transform of `size` output points
// from size / 2 + 1 bins: forward then inverse multiplies by `size`.
class InverseRealFft {
 public:
  // Absent when FFTW cannot plan the size, as for RealFft::plan.
  static std::optional<InverseRealFft> plan(std::size_t size);

  std::size_t size() const { return size_; }
  std::size_t bins() const { return size_ / 2 + 1; }

  // Preconditions: input.size() == bins(), output.size() == size(). FFTW's
  // complex-to-real transforms overwrite their input, so the bins are scratch.
  void inverse(std::span<std::complex<float>> input, std::span<float> output) const;

 private:
  InverseRealFft(fft_detail::OwnedPlan plan, std::size_t size) : plan_(std::move(plan)), size_(size) {}

  fft_detail::OwnedPlan plan_;
  std::size_t size_;
};

// The text of a failed plan, for the caller's error kind.
std::string fft_planning_failure(std::size_t size);

}  // namespace quorvel::audio
