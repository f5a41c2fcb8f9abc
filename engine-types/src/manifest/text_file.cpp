#include "text_file.h"

#include <cstdint>
#include <vector>

#include "quorvel/types/readable_file.h"

namespace quorvel {

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  QUORVEL_TRY(const std::vector<std::uint8_t> bytes, read_file(path, kLargestTextFileBytes));
  return utf8_text(bytes);
}

}  // namespace quorvel
