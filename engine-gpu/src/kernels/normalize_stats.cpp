/*
 * Tells whether mean and std both equal kUnitStats exactly, without a tolerance.
 */
#include "quorvel/gpu/kernels/normalize_stats.h"

namespace quorvel {

bool NormalizeStats::is_unit() const { return mean == kUnitStats.mean && std == kUnitStats.std; }

}  // namespace quorvel
