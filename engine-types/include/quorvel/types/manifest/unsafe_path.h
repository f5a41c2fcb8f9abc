// reject_unsafe_path: the check of every relative path a manifest names.
#pragma once

#include <string_view>

#include "quorvel/types/result.h"

namespace quorvel {

// Refuses, as PathTraversal, a path that is absolute (leading "/"), begins
// with a backslash, has a ".." component (split at "/"), or holds a NUL
// character (the file system would cut the path there). `label` names the
// path in the message ("model file"). The empty path passes.
Result<void> reject_unsafe_path(std::string_view path, std::string_view label);

}  // namespace quorvel
