/*
 * Builds the platform layer's errors as "<step>: <description>", so a message names the operation
 * that failed.
 */
#include "quorvel/gpu/cuda/step_error.h"

#include <cassert>
#include <string>

#include "quorvel/types/allocation.h"

namespace quorvel::cuda {

QuorvelEngineError step_error(std::string_view step, std::string_view description) {
  std::string text(step);
  text += ": ";
  text += description;
  return QuorvelEngineError::ort(std::move(text));
}

// Out of memory passes through without the step, so callers can still recognise it with
// is_out_of_memory; other errors give their first field as the description.
QuorvelEngineError with_step(std::string_view step, const QuorvelEngineError& inner) {
  if (is_out_of_memory(inner)) return inner;
  assert(inner.kind() == ErrorKind::Ort && "with_step wraps errors of the platform layer only");
  return step_error(step, inner.fields().front());
}

}  // namespace quorvel::cuda
