/*
 * Picks the requested confidence threshold, or the default when none is given, and refuses
 * whichever was picked unless it lies from 0 to 1.
 */
#include "quorvel/core/postprocess/confidence_threshold.h"

#include <cmath>
#include <string>

#include "quorvel/types/float_text.h"

namespace quorvel::postprocess {
namespace {

bool in_unit_range(double threshold) { return std::isfinite(threshold) && threshold >= 0.0 && threshold <= 1.0; }

QuorvelEngineError refuse_threshold(const std::string& shown) {
  return QuorvelEngineError::ort("confidence threshold must be finite and in [0.0, 1.0], got " + shown);
}

}  // namespace

Result<float> resolve_confidence_threshold(std::optional<double> requested_threshold, float default_threshold) {
  if (!requested_threshold) {
    if (in_unit_range(default_threshold)) return default_threshold;
    return refuse_threshold(display_float(default_threshold));
  }
  // Tested as a double, before narrowing: 1.00000001 is refused although it would round to 1 as a
  // float.
  if (in_unit_range(*requested_threshold)) return static_cast<float>(*requested_threshold);
  return refuse_threshold(display_float(*requested_threshold));
}

}  // namespace quorvel::postprocess
