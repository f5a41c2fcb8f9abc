// The confidence threshold a detection request runs with.
#pragma once

#include <optional>

#include "quorvel/types/result.h"

namespace quorvel::postprocess {

// The requested threshold when given, else `default_threshold`. Fails with the
// "ONNX Runtime error: {}" kind unless it is finite and within [0, 1].
Result<float> resolve_confidence_threshold(std::optional<float> requested_threshold, float default_threshold);

}  // namespace quorvel::postprocess
