/*
 * Refuses a path that starts with a slash or backslash, has a ".." component, or contains a NUL,
 * and names the caller's label in the error. The checks look at the text alone and never touch the
 * file system; the first match decides the message.
 */
#include "quorvel/types/manifest/unsafe_path.h"

#include <string>

namespace quorvel {
namespace {

// The path as written, with a NUL shown as "\0" so the message stays text.
std::string visible(std::string_view path) {
  std::string shown;
  for (char c : path) {
    if (c == '\0') {
      shown += "\\0";
    } else {
      shown += c;
    }
  }
  return shown;
}

// Compares whole components between slashes, so "a/../b" matches at its second component while
// "a..b/c" does not. At the last component slash is npos, and substr then yields the entire rest.
bool has_parent_component(std::string_view path) {
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) return false;
    path.remove_prefix(slash + 1);
  }
  return false;
}

}  // namespace

Result<void> reject_unsafe_path(std::string_view path, std::string_view label) {
  const std::string quoted = "'" + visible(path) + "'";
  if (!path.empty() && (path.front() == '/' || path.front() == '\\')) {
    return QuorvelEngineError::path_traversal(std::string(label) + ": absolute path not allowed: " + quoted);
  }
  if (has_parent_component(path)) {
    return QuorvelEngineError::path_traversal(std::string(label) +
                                              ": parent directory traversal not allowed: " + quoted);
  }
  if (path.find('\0') != std::string_view::npos) {
    return QuorvelEngineError::path_traversal(std::string(label) + ": NUL character not allowed: " + quoted);
  }
  return ok();
}

}  // namespace quorvel
