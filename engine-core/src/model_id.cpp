/*
 * Accepts a model id only when it holds no slash, backslash or NUL and is not "..": the checks run
 * in order, and the first one that fails gives its rule to a path_traversal error quoting the id.
 */
#include "quorvel/core/model_id.h"

#include <cstddef>
#include <string>

namespace quorvel::catalog {
namespace {

bool has_parent_component(std::string_view id) {
  while (true) {
    const std::size_t separator = id.find('/');
    // At the last component `separator` is npos and substr takes the whole rest, so "a/.." is
    // still caught, while "a..b" is not.
    if (id.substr(0, separator) == "..") return true;
    if (separator == std::string_view::npos) return false;
    id.remove_prefix(separator + 1);
  }
}

QuorvelEngineError refused(std::string_view rule, std::string_view id) {
  return QuorvelEngineError::path_traversal("model_id: " + std::string(rule) + ": '" + std::string(id) + "'");
}

}  // namespace

Result<void> validate_model_id(std::string_view id) {
  if (id.starts_with('/') || id.starts_with('\\')) return refused("absolute path not allowed", id);
  // Comes before the separator check so that "a/../b" is reported as traversal and "a/b" as a
  // separator.
  if (has_parent_component(id)) return refused("parent directory traversal not allowed", id);
  if (id.find_first_of("/\\") != std::string_view::npos) return refused("path separators not allowed", id);
  // The file system ends a path at NUL, so "det\0x" would quietly name "det".
  if (id.find('\0') != std::string_view::npos) return refused("NUL character not allowed", id);
  return ok();
}

}  // namespace quorvel::catalog
