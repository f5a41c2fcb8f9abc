#include "text_file.h"

#include <utility>

#include "quorvel/types/file_bytes.h"

namespace quorvel {

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  QUORVEL_TRY(std::string bytes, read_file_bytes(path));
  return utf8_text(std::move(bytes));
}

}  // namespace quorvel
