/*
 * Gives the run-ahead limits: images and recordings share the core count and byte budget, and
 * differ in the last value.
 */
#include "quorvel/gpu/requests/ahead_limits.h"

#include "quorvel/cores/usable_cores.h"

namespace quorvel::requests {

AheadLimits AheadLimits::for_images() { return AheadLimits{cores::usable_cores(), kAheadByteBudget, 4}; }

AheadLimits AheadLimits::for_recordings() { return AheadLimits{cores::usable_cores(), kAheadByteBudget, 2}; }

}  // namespace quorvel::requests
