#include "quorvel/gpu/requests/ahead_limits.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace quorvel::requests {
namespace {

// The cores this process may run on; the machine's count when the affinity
// cannot be read.
std::size_t usable_cores() {
  cpu_set_t cores;
  CPU_ZERO(&cores);
  if (sched_getaffinity(0, sizeof(cores), &cores) == 0) return static_cast<std::size_t>(CPU_COUNT(&cores));
  return std::thread::hardware_concurrency();
}

}  // namespace

AheadLimits AheadLimits::for_images() {
  return AheadLimits{std::max<std::size_t>(1, usable_cores()), kAheadByteBudget, 4};
}

AheadLimits AheadLimits::for_recordings() {
  return AheadLimits{std::max<std::size_t>(1, usable_cores()), kAheadByteBudget, 2};
}

}  // namespace quorvel::requests
