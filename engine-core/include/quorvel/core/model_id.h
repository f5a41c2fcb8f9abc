// The check every model or pipeline id passes before it is joined onto the
// model directory, so a caller's id can never name a path outside it.
#pragma once

#include <string_view>

#include "quorvel/types/result.h"

namespace quorvel::catalog {

// Accepts a plain directory name (the empty id and "." included); refuses an
// absolute form, a ".." component, any path separator ("/" or a backslash) and
// a NUL character with the "Path traversal or absolute path rejected: {}" kind.
Result<void> validate_model_id(std::string_view id);

}  // namespace quorvel::catalog
