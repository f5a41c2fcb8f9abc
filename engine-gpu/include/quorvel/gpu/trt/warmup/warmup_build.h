// The per-thread mark of a TensorRT warm-up build. Runners' loaders take no
// TensorRT parameter: a warm-up calls the ordinary loader on a marked thread,
// and the provider plan of a session built there puts TensorRT first.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "quorvel/types/manifest/trt_config.h"

namespace quorvel::trt {

// How deep the calling thread is inside warm-up builds; 0 on ordinary loads.
std::uint64_t trt_warmup_build_depth();

// The TensorRT settings of the warm-up build running on this thread.
std::optional<TrtConfig> trt_forced_config();

// Marks the calling thread for its lifetime: the depth is raised (saturating)
// and the settings put in place; on exit, also by an exception, the depth is
// lowered (never below 0) and the settings cleared, not restored.
class WarmupBuildScope {
 public:
  explicit WarmupBuildScope(std::optional<TrtConfig> settings);
  WarmupBuildScope(const WarmupBuildScope&) = delete;
  WarmupBuildScope& operator=(const WarmupBuildScope&) = delete;
  ~WarmupBuildScope();
};

// Runs `build` (the runner builder) on the marked thread and returns its
// result unchanged.
template <class Build>
auto with_trt_warmup_build(std::optional<TrtConfig> settings, Build&& build) -> decltype(build()) {
  const WarmupBuildScope scope(std::move(settings));
  return std::forward<Build>(build)();
}

}  // namespace quorvel::trt
