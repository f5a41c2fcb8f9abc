#include "text_file.h"

#include <cstdint>
#include <vector>

#include "quorvel/types/readable_file.h"
#include "quorvel/types/text.h"

namespace quorvel {

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  QUORVEL_TRY(const std::vector<std::uint8_t> bytes, read_file(path));
  std::string text(bytes.begin(), bytes.end());
  if (!is_valid_utf8(text)) return QuorvelEngineError::io(std::string("stream did not contain valid UTF-8"));
  return text;
}

}  // namespace quorvel
