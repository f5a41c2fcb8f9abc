#include "text_file.h"

#include <system_error>
#include <utility>

#include "quorvel/types/file_bytes.h"

namespace quorvel {

bool has_metadata(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  return !error && std::filesystem::exists(status);
}

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  QUORVEL_TRY(std::string bytes, read_file_bytes(path));
  return utf8_text(std::move(bytes));
}

}  // namespace quorvel
