/*
 * Keeps FFT plans by frame count in a list ordered from most to least recently used. A hit moves
 * to the front; a miss builds a plan there and may push out the last one, all under one lock.
 */
#include "quorvel/gpu/audio/plan_cache.h"

#include <algorithm>

namespace quorvel::audio {

Result<std::shared_ptr<const BatchedR2cPlan>> PlanCache::get_or_build_plan(std::string_view model_id,
                                                                           std::uint64_t total_frames) {
  using Plan = std::shared_ptr<const BatchedR2cPlan>;
  return mutex_.with_call_lock("AudioModel plan-cache lock poisoned", model_id, [&]() -> Result<Plan> {
    const auto found = std::find_if(recent_first_.begin(), recent_first_.end(),
                                    [total_frames](const Entry& entry) { return entry.first == total_frames; });
    if (found != recent_first_.end()) {
      recent_first_.splice(recent_first_.begin(), recent_first_, found);
      return recent_first_.front().second;
    }
    // A failed build returns before the list is touched.
    QUORVEL_TRY(BatchedR2cPlan plan, BatchedR2cPlan::create(cufft_, stream_, n_fft_, total_frames));
    recent_first_.emplace_front(total_frames, std::make_shared<const BatchedR2cPlan>(std::move(plan)));
    // A caller still holding the dropped plan keeps it alive.
    if (recent_first_.size() > kCapacity) recent_first_.pop_back();
    return recent_first_.front().second;
  });
}

}  // namespace quorvel::audio
