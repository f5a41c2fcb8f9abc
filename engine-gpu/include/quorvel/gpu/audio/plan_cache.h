// A mel-spectrogram model's cuFFT plans by total frame count. Plans are costly
// to make, so requests of a length seen before reuse one; only the most
// recently used few are kept (each holds a cuFFT work area sized for its
// batch), and a plan handed out lives on while a request holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string_view>
#include <utility>

#include "quorvel/gpu/audio/batched_r2c_plan.h"
#include "quorvel/types/poisonable_mutex.h"

namespace quorvel::audio {

class PlanCache {
 public:
  static constexpr std::size_t kCapacity = 8;

  PlanCache(std::shared_ptr<const cuda::Cufft> cufft, std::shared_ptr<const cuda::CudaStream> stream,
            std::uint64_t n_fft)
      : cufft_(std::move(cufft)), stream_(std::move(stream)), n_fft_(n_fft) {}

  // The cached plan for `total_frames`, else a new one (BatchedR2cPlan::create),
  // cached unless its creation failed; the least recently used plan beyond
  // kCapacity is dropped. A call of model `model_id` asks. Errors: the
  // plan's, or panicked_call_error("AudioModel plan-cache lock poisoned",
  // `model_id`) for the model's first call after one of its calls panicked here.
  Result<std::shared_ptr<const BatchedR2cPlan>> get_or_build_plan(std::string_view model_id,
                                                                  std::uint64_t total_frames);

 private:
  using Entry = std::pair<std::uint64_t, std::shared_ptr<const BatchedR2cPlan>>;

  std::shared_ptr<const cuda::Cufft> cufft_;
  std::shared_ptr<const cuda::CudaStream> stream_;
  std::uint64_t n_fft_;
  PoisonableExclusiveMutex mutex_;
  std::list<Entry> recent_first_;
};

}  // namespace quorvel::audio
