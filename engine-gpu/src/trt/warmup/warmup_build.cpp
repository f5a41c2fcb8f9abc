/*
 * Marks the current thread as running a warm-up build and exposes the settings forced for it; both
 * values are thread-local, so builds on other threads see neither.
 */
#include "quorvel/gpu/trt/warmup/warmup_build.h"

#include "quorvel/types/saturating.h"

namespace quorvel::trt {
namespace {

thread_local std::uint64_t warmup_build_depth = 0;
thread_local std::optional<TrtConfig> forced_config;

}  // namespace

std::uint64_t trt_warmup_build_depth() { return warmup_build_depth; }

std::optional<TrtConfig> trt_forced_config() { return forced_config; }

WarmupBuildScope::WarmupBuildScope(std::optional<TrtConfig> settings) {
  // Saturates at the maximum instead of wrapping to 0, the depth of an idle thread.
  warmup_build_depth = saturating_add<std::uint64_t>(warmup_build_depth, 1);
  forced_config = std::move(settings);
}

WarmupBuildScope::~WarmupBuildScope() {
  if (warmup_build_depth > 0) --warmup_build_depth;
  forced_config.reset();
}

}  // namespace quorvel::trt
