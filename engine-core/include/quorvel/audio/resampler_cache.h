// Resamplers of the rate pairs a front-end meets, each built once and shared
// by every later call and thread: their filters depend on the rates alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "quorvel/types/result.h"

namespace quorvel::audio {

template <class Resampler>
class ResamplerCache {
 public:
  using Build = Result<Resampler> (*)(std::uint32_t source_rate, std::uint32_t target_rate);

  explicit ResamplerCache(Build build) : build_(build) {}

  // The resampler of the pair, built on first use; a failed build is returned
  // and not kept. Any number of threads may ask at once.
  Result<std::shared_ptr<const Resampler>> get(std::uint32_t source_rate, std::uint32_t target_rate) {
    const std::pair rates(source_rate, target_rate);
    {
      const std::lock_guard lock(mutex_);
      const auto found = resamplers_.find(rates);
      if (found != resamplers_.end()) return found->second;
    }
    // Built outside the lock: a large filter must not hold up other pairs.
    QUORVEL_TRY(Resampler built, build_(source_rate, target_rate));
    auto shared = std::make_shared<const Resampler>(std::move(built));
    const std::lock_guard lock(mutex_);
    // Files of ever new rates must not grow the cache without bound.
    if (resamplers_.size() >= kKeptPairs) resamplers_.clear();
    resamplers_.emplace(rates, shared);
    return shared;
  }

 private:
  static constexpr std::size_t kKeptPairs = 8;

  Build build_;
  std::mutex mutex_;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::shared_ptr<const Resampler>> resamplers_;
};

}  // namespace quorvel::audio
