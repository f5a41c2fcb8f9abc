#include "quorvel/core/postprocess/confidence_threshold.h"

#include <cmath>

#include "quorvel/types/float_text.h"

namespace quorvel::postprocess {

Result<float> resolve_confidence_threshold(std::optional<float> requested_threshold, float default_threshold) {
  const float threshold = requested_threshold.value_or(default_threshold);
  if (!std::isfinite(threshold) || threshold < 0.0f || threshold > 1.0f) {
    return QuorvelEngineError::ort("confidence threshold must be finite and in [0.0, 1.0], got " +
                                   display_float(threshold));
  }
  return threshold;
}

}  // namespace quorvel::postprocess
