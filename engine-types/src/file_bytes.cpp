#include "quorvel/types/file_bytes.h"

#include <cstdint>
#include <vector>

#include "quorvel/types/readable_file.h"
#include "quorvel/types/text.h"

namespace quorvel {

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  QUORVEL_TRY(const std::vector<std::uint8_t> bytes, read_file(path));
  return std::string(bytes.begin(), bytes.end());
}

Result<std::string> utf8_text(std::string bytes) {
  if (!is_valid_utf8(bytes)) return QuorvelEngineError::io(std::string("stream did not contain valid UTF-8"));
  return bytes;
}

}  // namespace quorvel
