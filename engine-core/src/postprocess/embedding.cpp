#include "quorvel/core/postprocess/embedding.h"

#include <algorithm>
#include <cmath>

namespace quorvel::postprocess {
namespace {

// The model slot of the embedding errors until the encoder runner names the model.
constexpr const char* kModelPlaceholder = "embedding";

// The float nearest to 1e-12, slightly below it.
constexpr float kMinimumNorm = 1e-12f;

}  // namespace

Result<void> finalize_embedding(std::span<float> vector, bool normalize) {
  if (!std::all_of(vector.begin(), vector.end(), [](float element) { return std::isfinite(element); })) {
    return QuorvelEngineError::non_finite_embedding(kModelPlaceholder);
  }
  if (!normalize) return ok();

  float squares = 0.0f;
  for (float element : vector) squares += element * element;
  const float norm = std::sqrt(squares);
  if (vector.empty() || norm < kMinimumNorm) return QuorvelEngineError::zero_norm_embedding(kModelPlaceholder);
  for (float& element : vector) element /= norm;
  return ok();
}

}  // namespace quorvel::postprocess
