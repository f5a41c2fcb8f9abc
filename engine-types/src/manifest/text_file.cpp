#include "text_file.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "quorvel/types/path_text.h"
#include "quorvel/types/readable_file.h"

namespace quorvel {

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  Result<std::vector<std::uint8_t>> bytes = read_file(path, kLargestTextFileBytes);
  // A model names several such files (manifest, labels): say which is too large.
  if (!bytes && bytes.error() == larger_than_limit(kLargestTextFileBytes)) {
    return QuorvelEngineError::io("failed to read '" + path_display(path) + "': " + bytes.error().fields().front());
  }
  if (!bytes) return std::move(bytes).error();
  return utf8_text(*bytes);
}

}  // namespace quorvel
