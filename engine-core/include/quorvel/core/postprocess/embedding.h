// Checks and normalisation of an image encoder's output vector ("embedding").
#pragma once

#include <span>

#include "quorvel/types/result.h"

namespace quorvel::postprocess {

// Fails with the non-finite embedding kind when any element is NaN or
// infinite; then, when `normalize` is set, scales the vector to unit L2 norm
// in place, failing with the zero-norm kind (vector unchanged) when it is
// empty or its norm is below 1e-12. Both errors name the model "embedding";
// the encoder runner substitutes its model id.
Result<void> finalize_embedding(std::span<float> vector, bool normalize);

}  // namespace quorvel::postprocess
