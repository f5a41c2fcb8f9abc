// The confidence threshold a detection request runs with.
#pragma once

#include <optional>

#include "quorvel/types/result.h"

namespace quorvel::postprocess {

// The requested threshold when given, else `default_threshold`, in single
// precision. Fails with the "ONNX Runtime error: {}" kind unless it is finite
// and within [0, 1] as given (1 + 2^-52 is refused, though it narrows to 1),
// the text showing it as given.
Result<float> resolve_confidence_threshold(std::optional<double> requested_threshold, float default_threshold);

}  // namespace quorvel::postprocess
