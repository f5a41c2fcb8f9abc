/*
 * Formats a tensor shape as text through the shared bracketed integer helper.
 */
#include "quorvel/core/postprocess/tensor_view.h"

#include "quorvel/types/integer_text.h"

namespace quorvel::postprocess {

std::string shape_text(std::span<const std::size_t> shape) { return bracketed_integers(shape); }

}  // namespace quorvel::postprocess
